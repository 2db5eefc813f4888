#pragma once

/* The calling forms of the archive library, shared by the library and the program that maps
 * it. Texts are GBK (code page 936), as the program keeps them. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The folder, inside the target directory, that every extraction writes into before it moves
 * the files into place; the program gives the same name to the extraction that follows a
 * download. */
#define SEVENZIP_STAGING_DIR_NAME ".corvane-staging"

/* The events the registered routine is told about, in its `state` argument. */
enum {
    SEVENZIP_STATE_BEGIN = 0,     /* a file starts */
    SEVENZIP_STATE_INPROCESS = 1, /* bytes of the current file were written */
    SEVENZIP_STATE_END = 2,       /* the extraction has ended */
    SEVENZIP_STATE_OPEN = 3,      /* the archive was opened */
};

/* The `message` argument of every call of the registered routine. */
#define SEVENZIP_MESSAGE 0x8101u

#define SEVENZIP_NAME_MAX 512

/* The record the routine receives. Its first two fields are fixed: the current file's size
 * and the bytes of it written so far, both clamped to 32 bits by scaling them down together
 * when the file is larger, so their ratio stays right. */
typedef struct SevenZipExtractingInfo {
    uint32_t fileSize;
    uint32_t writeSize;
    char sourceFileName[SEVENZIP_NAME_MAX + 1]; /* entry name in the archive, GBK */
    char destFileName[SEVENZIP_NAME_MAX + 1];   /* path written, GBK */
    uint64_t fileSize64;
    uint64_t writeSize64;
} SevenZipExtractingInfo;

/* Answer non-zero to let the extraction go on, zero to cancel it. */
typedef int (*SevenZipCallback)(void* window, unsigned message, unsigned state,
                                SevenZipExtractingInfo* info);

/* Runs one command ("x ..." in 7-Zip's syntax) and writes its text report, zero-terminated,
 * into output, never more than outputSize bytes. The report holds "ERROR:" lines when the
 * extraction failed and "Break signaled" when it was cancelled. 0 on success. */
typedef int (*SevenZipFunction)(void* owner, const char* commandLine, char* output,
                                uint32_t outputSize);
/* Registers the owner window and the routine called for each event of the next commands. */
typedef int (*SevenZipSetOwnerWindowExFunction)(void* owner, SevenZipCallback routine);
/* Ends the registration made for that owner. */
typedef int (*SevenZipKillOwnerWindowExFunction)(void* owner);

/* Reads bytes of a package that may still be downloading: `size` bytes at `offset` into
 * `buffer`, waiting until they are on disk. `header` is non-zero while the archive's own
 * directory is being read (before the first entry): those bytes may lie far ahead of the
 * download, and the program fetches them at once. Answers the count read, less than `size`
 * only at the package's end; -1 when the download failed or was stopped, which ends the
 * extraction. */
typedef int64_t (*SevenZipStreamRead)(void* context, uint64_t offset, void* buffer, uint64_t size,
                                      int header);
/* Extracts the package `read` gives (`packageSize` bytes) into `stagingDir` (UTF-8, created;
 * whatever it held is removed first), blocking until done. The session is remembered under
 * `archivePath` (GBK, as a later command line names it). 0 when every entry was written and
 * every CRC matched; otherwise the staging directory is removed, and the text report (as
 * SevenZip writes it, "ERROR:" lines) says why. */
typedef int (*SevenZipStreamFunction)(const char* archivePath, const char* stagingDir,
                                      uint64_t packageSize, SevenZipStreamRead read, void* context,
                                      char* output, uint32_t outputSize);

#ifdef __cplusplus
}
#endif
