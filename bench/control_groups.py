"""Control groups of the comparison's own, that both sides of a job run in: a quota of processor
time, and a limit on the reads from one disk (a device of known speed). Each needs root, is made
under whichever version of control groups holds its controller, and is removed by close()."""

import os

TOP = "/sys/fs/cgroup"


def version1_mount(controller):
    """Where the first version's hierarchy of `controller` is mounted, or None."""
    with open("/proc/self/mountinfo") as mounts:
        for line in mounts:
            fields = line.split()
            tail = fields[fields.index("-") + 1:]
            if tail[0] == "cgroup" and controller in tail[2].split(","):
                return fields[4]
    return None


def version2_mount():
    """Where the second version's tree is mounted (the top, or beside the first's), or None."""
    with open("/proc/self/mountinfo") as mounts:
        for line in mounts:
            fields = line.split()
            if fields[fields.index("-") + 1] == "cgroup2":
                return fields[4]
    return None


def enable(top, controller):
    """Lets the groups under the top of the second version's tree use `controller`."""
    control = os.path.join(top, "cgroup.subtree_control")
    with open(control) as enabled:
        if controller in enabled.read().split():
            return
    with open(control, "w") as enabling:
        enabling.write("+" + controller)


class Group:
    """A group of its own with one setting written; a group made but not set is removed."""

    def __init__(self, parent, name, settings):
        self.folder = os.path.join(parent, f"lopline-compare-{name}-{os.getpid()}")
        os.mkdir(self.folder)
        try:
            for setting, text in settings:
                with open(os.path.join(self.folder, setting), "w") as out:
                    out.write(text)
        except OSError:
            os.rmdir(self.folder)
            raise
        self.procs = os.path.join(self.folder, "cgroup.procs")

    def close(self):
        os.rmdir(self.folder)


class Quota(Group):
    """Its processes may use `processors` processors' worth of time: cpu.cfs_quota_us under the
    first version's cpu controller where it is mounted, else cpu.max at the top of the second
    version's tree."""

    PERIOD = 100000

    def __init__(self, processors):
        self.processors = processors
        quota = int(processors * self.PERIOD)
        version1 = version1_mount("cpu")
        if version1:
            super().__init__(version1, "quota", [("cpu.cfs_period_us", str(self.PERIOD)),
                                                 ("cpu.cfs_quota_us", str(quota))])
        else:
            enable(TOP, "cpu")
            super().__init__(TOP, "quota", [("cpu.max", f"{quota} {self.PERIOD}")])


def disk_of(path):
    """MAJ:MIN of the whole disk that holds `path` (a partition's disk): what a limit of reads
    is set on. OSError where no block device lies behind the file system (btrfs, overlayfs,
    tmpfs, NFS)."""
    device = os.stat(path).st_dev
    number = f"{os.major(device)}:{os.minor(device)}"
    folder = f"/sys/dev/block/{number}"
    if not os.path.exists(folder):
        raise OSError(f"no block device behind {path} ({number})")
    if os.path.exists(os.path.join(folder, "partition")):
        with open(os.path.join(folder, "..", "dev")) as disk:
            return disk.read().strip()
    return number


class ReadLimit(Group):
    """Its processes read at most `rate` bytes a second from the disk that holds `path`: io.max
    of the second version's tree where its io controller is free, else
    blkio.throttle.read_bps_device under the first version's blkio controller. The writes, and
    the reads of any process outside the group, are not limited."""

    def __init__(self, path, rate):
        self.rate = rate
        self.disk = disk_of(path)
        version2 = version2_mount()
        controllers = []
        if version2:
            with open(os.path.join(version2, "cgroup.controllers")) as available:
                controllers = available.read().split()
        if "io" in controllers:
            enable(version2, "io")
            super().__init__(version2, "reads", [("io.max", f"{self.disk} rbps={rate}")])
            self.how = f"io.max rbps={rate} on {self.disk}"
            return
        version1 = version1_mount("blkio")
        if not version1:
            raise OSError("neither an io controller of the second version nor blkio of the first")
        super().__init__(version1, "reads",
                         [("blkio.throttle.read_bps_device", f"{self.disk} {rate}")])
        self.how = f"blkio.throttle.read_bps_device {rate} on {self.disk}"
