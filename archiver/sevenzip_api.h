#pragma once

/* The calling forms of the archive library, shared by the library and the program that maps
 * it. Texts are GBK (code page 936), as the program keeps them. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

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

#ifdef __cplusplus
}
#endif
