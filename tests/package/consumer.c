/* A C program using the library as users do: the header from its installed
 * place, the library as the build system found it. */
#include <tolvane/tolvane.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void expect(const char *file, const char *module, const char *key,
                   const char *expected) {
  const char *value = read_conf(file, module, key);
  const int ok = expected == NULL
                     ? value == NULL
                     : value != NULL && strcmp(value, expected) == 0;
  if (!ok) {
    fprintf(stderr, "%s/%s: got %s, expected %s\n", module, key,
            value != NULL ? value : "no value",
            expected != NULL ? expected : "no value");
    ++failures;
  }
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  expect(argv[1], "global", "IP_SEGMENT", "10.0.0.0/8");
  expect(argv[1], "global", "motd", "two\tcolumns");
  expect(argv[1], "HTTP", "Port", "80");
  expect(argv[1], "http", "missing", NULL);
  return failures == 0 ? 0 : 1;
}
