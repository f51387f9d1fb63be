#ifndef FUZZSUPPORT_H
#define FUZZSUPPORT_H

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// Shared set-up of the fuzz targets: the log is silenced (a fuzzer calls the code millions of
// times, and every refused input logs a line), and a private working folder is made current,
// because the code under test works on relative paths.
void fuzz_init_quiet();
// Turns libFuzzer's file and folder arguments (and the paths of -artifact_prefix= and
// -exact_artifact_path=) into absolute paths, so that they still hold after fuzz_workdir()
// changed the working directory. Call it from LLVMFuzzerInitialize, before fuzz_workdir().
void fuzz_absolute_args(int *argc, char ***argv);
// Makes a fresh temporary folder the working directory once per process; returns its path.
QString fuzz_workdir();

// Writes bytes to path, replacing the file; false when it could not be written.
bool fuzz_write_file(const QString &path, const uint8_t *data, size_t size);

// Aborts with a message when cond is false: libFuzzer records the input as a crash.
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            fuzz_fail(#cond, __FILE__, __LINE__);                                                  \
    } while (0)
[[noreturn]] void fuzz_fail(const char *what, const char *file, int line);

#endif // FUZZSUPPORT_H
