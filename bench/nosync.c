/* nosync.c - preloaded by bench/writes.py to time the outputs without their
 * syncs: fsync and fdatasync do nothing and succeed. */
int fsync(int fd) { (void)fd; return 0; }
int fdatasync(int fd) { (void)fd; return 0; }
