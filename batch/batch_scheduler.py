"""The scheduler interface: how the jobs of a batch get run.

A scheduler is a lodex_batch command that starts the jobs of a batch that
are not complete, running or queued (here, or by handing them to a batch
system), and that tells which of the batch's jobs it holds as tasks.  The
job states (batch_jobs) read everything else from the jobs' folders, so
every command sees the jobs that any scheduler has started.

The local runner (batch_local) and Slurm (batch_slurm) are the two
schedulers.  A new one is a module with a Scheduler of its own, listed in
SCHEDULERS in lodex_batch.py.
"""


class Scheduler:
    """One way to run a batch's jobs, started by the command `name`."""

    name = ""
    help = ""
    takes_extra = False  # arguments the command line does not know are passed on

    def add_arguments(self, parser):
        """Adds the command's arguments to its parser (which has DIR)."""

    def start(self, args, extra, programs, task_states, out):
        """Starts the jobs of the batch args.dir that are not complete,
        running or queued; task_states(batch_dir) tells what every scheduler
        holds of them.  Returns the command's exit status; raises BatchError."""
        raise NotImplementedError

    def task_states(self, batch_dir):
        """Job number -> the state of the task that runs the job, for the
        tasks of batch_dir this scheduler holds, in the names Slurm gives
        them (PENDING, RUNNING, COMPLETED, TIMEOUT, ...), which job_state
        reads.  A scheduler whose runs hold the lock on their job's
        lodex.running, as the local runner's do, has nothing to add."""
        return {}


def task_states_of(schedulers):
    """task_states(batch_dir): the task states all the schedulers hold."""
    def task_states(batch_dir):
        states = {}
        for scheduler in schedulers:
            states.update(scheduler.task_states(batch_dir))
        return states
    return task_states
