/*
 * tolvane: look up one value in a plain-text configuration file.
 *
 * A file holds modules, each a name and a brace-delimited body of entries
 * `key = value;` (see docs/format.md):
 *
 *     global {
 *         IP_SEGMENT = 10.0.0.0/8;
 *         motd = "two\tcolumns";
 *     }
 *
 * This header is C and C++; the library has no other public symbol.
 */
#ifndef TOLVANE_TOLVANE_H
#define TOLVANE_TOLVANE_H

#if defined(__GNUC__) || defined(__clang__)
#define TOLVANE_API __attribute__((visibility("default")))
#else
#define TOLVANE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Returns the value of the first entry whose key equals `key` in the first
 * module named `module` of the file `filename`, or NULL.
 *
 * Names and keys are compared with ASCII case folding only. The value has
 * its lines joined and its escape sequences (\r \n \b \v \f \t \a \0)
 * converted, and is NUL-terminated.
 *
 * Every call opens and reads the file afresh; nothing is cached. A regular
 * file is read in windows of up to 128 KiB, no further than the module's
 * closing '}' and never past the size it had when it was opened; only the
 * module's body is held at once, with one window at most. A pipe, FIFO or
 * other stream is read to its end or its first NUL byte. The value must not
 * be freed or modified by the caller: it stays valid, and unchanged, until
 * the process ends, whatever later calls do. It is a block of its own, the
 * value's length plus its NUL (a value over 32 KiB keeps the body's block,
 * shrunk to it: at most a page more), that is never released; the call
 * releases everything else it used, so a call that returns NULL keeps no
 * memory at all.
 *
 * NULL is returned, with one line on standard error in perror form
 * ("<message>: <strerror text>\n"), when
 *   - the file cannot be opened or is a directory:
 *         "cannot open config file."
 *   - there is no memory for the window the file is read in, for the
 *     module's body, or for the value's copy:
 *         "out of memory."
 *   - the module is not in the file, or its body has no closing '}':
 *         "read module error"
 * NULL is returned silently when the module holds no entry with the key.
 * Nothing else is ever written.
 *
 * The three arguments must be NUL-terminated strings, not NULL; none is
 * modified. Calls from several threads at once are safe: a call keeps no
 * state and shares nothing with another.
 */
TOLVANE_API char *read_conf(const char *filename, const char *module,
                            const char *key);

#ifdef __cplusplus
}
#endif

#endif /* TOLVANE_TOLVANE_H */
