# Builds of two commits side by side, sourced by the scripts that compare
# them (bench/compare_commits.sh, docs/validation/scripts/transport_compare.sh).
#
#   commit_builds_start USAGE TEMPLATE ARG...
#     With other than two ARGs prints "usage: $0 USAGE" and exits 2.  Else
#     sets before and after to the two commits ARG names, top to the top of
#     this checkout, and work, when it is empty, to a new temporary folder
#     made from the mktemp TEMPLATE; makes work, and on exit removes the
#     worktrees in it and the folder itself, unless keep is 1 (then it says
#     the folder was kept).
#
#   commit_build SIDE COMMIT TARGET...
#     Checks COMMIT out as the git worktree work/SIDE (or moves the one
#     already there to it), configures it in Release in work/SIDE/build
#     (through ccache when it is installed) and builds the TARGETs.  The logs
#     are work/SIDE.configure.log and work/SIDE.build.log; on a failure it
#     prints the log (the last 40 lines of the build's) and exits 1.

commit_builds_launcher=()
if command -v ccache > /dev/null; then commit_builds_launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi

commit_builds_start() {
  local usage=$1 template=$2
  shift 2
  if [ $# -ne 2 ]; then
    echo "usage: $0 $usage" >&2
    exit 2
  fi
  top="$(git -C "$(dirname "${BASH_SOURCE[0]}")" rev-parse --show-toplevel)"
  before=$(git -C "$top" rev-parse --verify "$1^{commit}")
  after=$(git -C "$top" rev-parse --verify "$2^{commit}")

  if [ -z "$work" ]; then work=$(mktemp -d -t "$template"); fi
  mkdir -p "$work"
  trap commit_builds_cleanup EXIT
}

commit_builds_cleanup() {
  if [ "$keep" = 0 ]; then
    for side in before after; do
      if [ -d "$work/$side" ]; then git -C "$top" worktree remove --force "$work/$side" || true; fi
    done
    rm -rf "$work"
  else
    echo "kept $work" >&2
  fi
}

commit_build() {
  local side=$1 commit=$2
  shift 2
  local dir="$work/$side" jobs
  jobs="$("$top/tools/jobs.sh")"
  if [ -d "$dir" ]; then
    git -C "$dir" checkout --quiet --detach "$commit"
  else
    git -C "$top" worktree add --detach "$dir" "$commit" > /dev/null
  fi
  cmake -S "$dir" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DLODEX_SANITIZE=OFF \
    "${commit_builds_launcher[@]}" > "$work/$side.configure.log" 2>&1 \
    || { cat "$work/$side.configure.log" >&2; exit 1; }
  cmake --build "$dir/build" -j"$jobs" --target "$@" \
    > "$work/$side.build.log" 2>&1 || { tail -40 "$work/$side.build.log" >&2; exit 1; }
}
