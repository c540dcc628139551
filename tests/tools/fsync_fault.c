/* Preloaded into the Linux program by the black-box tests: fsync of a
 * folder fails with the error that FRAYMARK_FSYNC_DIR_ERRNO names
 * ("EINVAL", "EIO"), as on a file system that refuses to flush folders or
 * a disk that fails; every other fsync is the system's own. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

int fsync(int fd) {
  static int (*real)(int);
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  const char *name = getenv("FRAYMARK_FSYNC_DIR_ERRNO");
  struct stat st;
  if (name != NULL && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = strcmp(name, "EIO") == 0 ? EIO : EINVAL;
    return -1;
  }
  return real(fd);
}
