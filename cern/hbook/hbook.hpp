// Our own HBOOK routines for the one thing the system books: a disk-resident
// column-wise ntuple with one block, written into one ZEBRA RZ file.
//
// The file is byte for byte what CERNLIB's HBOOK writes for the call sequence
// HLIMIT, HMDIR, HROPEN, HBNT, HBNAME, (HCDIR, HFNT)*, HCDIR, HCDIR, HROUT,
// HREND: 4096-byte records, big-endian words, the RZ directory in records 2
// and 3 (plus records added as it grows), column buffers of 1008 values
// written out while the ntuple is filled, and the ntuple header written
// before the first buffer and again by HROUT.  The layout is described word
// by word in tests/data/hbook/FORMAT.md, next to the reference files the
// tests compare against.
//
// Everything lives in the working memory handed to hlimit: the column
// buffers, the output record and the RZ directory.  Nothing is allocated
// while rows are filled.
//
// Messages of the package (unknown ntuple, wrong directory, I/O errors) go
// to standard error, each kind once.  I/O errors are also kept and can be
// queried with hbook_failed()/hbook_failure().
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lodex {

// HLIMIT: hands the package its working memory (the whole span).
void hlimit(std::span<std::int32_t> memory);

// HMDIR: creates the memory directory path ("//PAWC/<name>") and, with
// option "S", makes it current.
void hmdir(std::string_view path, std::string_view chopt);

// HROPEN: creates the RZ file `file` (trailing blanks ignored) with top
// directory `top` on logical unit `lun`.  Only option "N" (new file) and a
// record length of 1024 words are supported.  istat is 0 on success.
void hropen(int lun, std::string_view top, std::string_view file, std::string_view chopt,
            int lrec, int& istat);

// HBNT: books column-wise ntuple `id`; option "D" (disk resident) only.
void hbnt(int id, std::string_view title, std::string_view chopt);

// HBNAME: describes the block of ntuple `id`.  `address` is the first word
// of the user's record; `form` lists the columns as "name[(dim)]:T"
// separated by commas (T = I or R, 4-byte words; blanks ignored).  The
// record is read from `address` at every hfnt, so it must stay valid.
void hbname(int id, std::string_view block, const void* address, std::string_view form);

// HCDIR: makes `path` ("//PAWC/<name>" or "//<top>") the current directory.
void hcdir(std::string_view path, std::string_view chopt);

// HFNT: appends the current contents of the record as the next row.
void hfnt(int id);

// HROUT: writes every column's current buffer and the final ntuple header;
// icycle returns the header's cycle number.  Option "T" only.
void hrout(int id, int& icycle, std::string_view chopt);

// HREND: writes the pending record and the directory, and closes the file.
// The package is then ready for a new hlimit/hropen.
void hrend(std::string_view top);

// ---- Clock -----------------------------------------------------------------

// A wall-clock reading as RZ records it (minute resolution).
struct HbookTime {
  int year;    // e.g. 2024
  int month;   // 1..12
  int day;     // 1..31
  int hour;    // 0..23
  int minute;  // 0..59
};

// The packed RZ date word of a time: bits 9-32 hold the minute count
// n = mm + 60*(hh + 24*(DD + 31*(MM + 12*Y))), Y = year-1986 modulo 100,
// wrapped to 24 bits; the low 8 bits are flags (0 here).
std::uint32_t rz_date_word(const HbookTime& t);

// The clock the package reads when it opens a file and writes an object.
// nullptr restores the default (local time of the system clock).
using HbookClock = HbookTime (*)();
void hbook_set_clock(HbookClock clock);

// Puts the package back as at the start of a process: an open file is
// closed without writing more, the working memory and the directories are
// forgotten, the clock stays as set.
void hbook_reset();

// ---- Failures --------------------------------------------------------------

// True when a file operation of the package failed since the last hropen
// (create, write, flush or close of the file), or when rows had to be
// refused because the file reached the RZ quota of 32000 records.
bool hbook_failed();

// The first such failure, with the file name and the cause; empty if none.
std::string hbook_failure();

// Rows refused since the last hropen because the quota was reached.
std::int64_t hbook_rows_refused();

// True when, since the last hropen, a write to the file itself failed (disk
// full, file-size limit, I/O error): the package then stops writing.
bool hbook_io_failed();

// After such a failure hrend keeps what it can: every record of the file
// holds its disk space from the moment it is allocated, so it gives up the
// last data record on disk, writes the final ntuple header there and the
// directory in place, for the rows whose every column buffer is still in
// the file, in whole buffers (a multiple of 1008 rows).  hbook_salvaged()
// says whether that gave a readable file (false when no data record had
// reached the disk, or the salvage writes failed too: the file is then not
// readable), hbook_rows_kept() how many rows it holds.
bool hbook_salvaged();
std::int64_t hbook_rows_kept();

}  // namespace lodex
