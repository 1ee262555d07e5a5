/* The public header used from plain C: it must compile as C and link. */
#include "tolvane/tolvane.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

static void expect_value(const char *file, const char *module, const char *key,
                         const char *expected) {
  const char *got = read_conf(file, module, key);
  /* A NULL `expected` demands a NULL result. Otherwise `got` is tested for NULL first, since
     strcmp must not be given one. */
  if (expected == NULL ? got != NULL
                       : got == NULL || strcmp(got, expected) != 0) {
    fprintf(stderr, "%s/%s: got %s%s%s, expected %s\n", module, key,
            got ? "'" : "", got ? got : "NULL", got ? "'" : "",
            expected ? expected : "NULL");
    ++failures;
  }
}

int main(void) {
  /* A writable array, as mkstemp puts the chosen name over the X's. */
  char path[] = "/tmp/tolvane-c-XXXXXX";
  const int fd = mkstemp(path);
  FILE *f = fd < 0 ? NULL : fdopen(fd, "w");
  if (f == NULL) {
    perror("mkstemp");
    return 2;
  }
  /* The file gets a backslash and a "t", not a tab; the real tab expected for "a" below is
     read_conf's conversion. */
  fputs("global {\n IP_SEGMENT = 10.0.0.0/8;\n a = \"x\\ty\";\n}\n"
        "http {\n port = 80;\n}\n",
        f);
  /* Closing flushes the buffered text, which the lookups then read by path. */
  fclose(f);

  expect_value(path, "global", "IP_SEGMENT", "10.0.0.0/8");
  expect_value(path, "global", "a", "x\ty");
  expect_value(path, "HTTP", "PORT", "80");
  expect_value(path, "http", "missing", NULL);
  remove(path);
  return failures == 0 ? 0 : 1;
}
