/* corvane-windows-probe: a console Windows program that the tests start through Wine to learn
 * what a game would meet in the prefix we prepared. It writes corvane-probe.txt (key=value
 * lines, UTF-8, ASCII except for font names) into its current directory:
 *
 *   started=1                      always the first line
 *   args=N                         how many arguments followed the program name
 *   arg.<i>=TEXT                   each of them (1-based), so a launcher's quoting can be
 *                                  checked; other arguments than the options are only listed
 *   codepage=N, oemcodepage=N      GetACP() and GetOEMCP(); a Chinese prefix answers 936
 *   glyphs.<key>=yes|no            whether the face has a glyph for every character of a
 *   face.<key>=NAME                Chinese line, and the face Wine really chose, asked for
 *                                  with DEFAULT_CHARSET (what most games pass)
 *   glyphs.<key>.gb2312, face.<key>.gb2312   the same asked for with GB2312_CHARSET
 *   savefile=created|failed:N      whether a file named by GBK bytes could be made through
 *                                  the ANSI API, as an old game makes its saves
 *   savefile.name=NAME             what those bytes became under the process's codepage
 *
 * The report is written under a temporary name and renamed over corvane-probe.txt, so a
 * reader sees either no report or a whole one.
 *
 * Arguments: --exit N   exit with code N once the report is written (default 0);
 *            --stay S   keep running S seconds after the report, like a game still playing;
 *            --stderr TEXT   write TEXT and a newline to standard error before anything else.
 * Exit 2 when an option's value is missing or not a number, and 3 when the report cannot be written, so a caller using --exit
 * should pick other codes.
 *
 * Build: x86_64-w64-mingw32-gcc -municode -O2 -Wall -Wextra -s -o corvane-windows-probe.exe \
 *            probe.c -lgdi32
 */

#include <windows.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static char report[16384];
static size_t report_len;

static void add(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = vsnprintf(report + report_len, sizeof report - report_len, format, args);
    va_end(args);
    if (n > 0) {
        report_len += (size_t)n;
        if (report_len >= sizeof report) report_len = sizeof report - 1;
    }
}

static void to_utf8(const wchar_t *text, char *out, int out_size) {
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out, out_size, NULL, NULL) == 0) out[0] = 0;
}

/* The key is ASCII so that a reader needs no decoding to find it; the face names are the ones
 * Chinese games ask for, in English and in Chinese, and the dialog aliases their dialogs use. */
static const struct {
    const char *key;
    const wchar_t *face;
} fonts[] = {
    {"simsun", L"SimSun"},
    {"nsimsun", L"NSimSun"},
    {"simhei", L"SimHei"},
    {"yahei", L"Microsoft YaHei"},
    {"songti", L"\x5b8b\x4f53"},                        /* 宋体 */
    {"xinsongti", L"\x65b0\x5b8b\x4f53"},               /* 新宋体 */
    {"heiti", L"\x9ed1\x4f53"},                         /* 黑体 */
    {"weiruanyahei", L"\x5fae\x8f6f\x96c5\x9ed1"},      /* 微软雅黑 */
    {"shelldlg", L"MS Shell Dlg"},
    {"shelldlg2", L"MS Shell Dlg 2"},
};

/* 中文游戏存档: text a Chinese game draws; a face without these glyphs shows boxes. */
static const wchar_t sample[] = L"\x4e2d\x6587\x6e38\x620f\x5b58\x6863";

static void probe_font(HDC dc, const char *key, const wchar_t *face, BYTE charset,
                       const char *suffix) {
    HFONT font = CreateFontW(-16, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, charset,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, face);
    if (font == NULL) {
        add("glyphs.%s%s=no\nface.%s%s=\n", key, suffix, key, suffix);
        return;
    }
    HGDIOBJ old = SelectObject(dc, font);
    WORD indices[ARRAYSIZE(sample)];
    int count = (int)wcslen(sample);
    BOOL all = GetGlyphIndicesW(dc, sample, count, indices, GGI_MARK_NONEXISTING_GLYPHS) ==
               (DWORD)count;
    for (int i = 0; all && i < count; ++i)
        if (indices[i] == 0xFFFF) all = FALSE;
    wchar_t chosen[LF_FACESIZE * 2] = L"";
    GetTextFaceW(dc, ARRAYSIZE(chosen), chosen);
    char chosen8[LF_FACESIZE * 8];
    to_utf8(chosen, chosen8, sizeof chosen8);
    add("glyphs.%s%s=%s\nface.%s%s=%s\n", key, suffix, all ? "yes" : "no", key, suffix, chosen8);
    SelectObject(dc, old);
    DeleteObject(font);
}

static void probe_save_file(void) {
    /* 存档.txt in GBK, given to the ANSI API: the name is right on disk only when the
     * process's codepage is 936. */
    static const char name[] = "\xb4\xe6\xb5\xb5.txt";
    HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        add("savefile=failed:%lu\n", GetLastError());
    } else {
        static const char line[] = "saved by corvane-windows-probe\r\n";
        DWORD written = 0;
        BOOL ok = WriteFile(file, line, sizeof line - 1, &written, NULL);
        DWORD error = GetLastError();
        CloseHandle(file);
        if (ok && written == sizeof line - 1) add("savefile=created\n");
        else add("savefile=failed:%lu\n", error);
    }
    wchar_t wide[64];
    char wide8[256] = "";
    if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide, ARRAYSIZE(wide)) > 0)
        to_utf8(wide, wide8, sizeof wide8);
    add("savefile.name=%s\n", wide8);
}

/* Returns 0, or the error that stopped the report. */
static DWORD write_report(void) {
    const wchar_t *temporary = L"corvane-probe.txt.partial";
    HANDLE file = CreateFileW(temporary, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD written = 0;
    BOOL ok = WriteFile(file, report, (DWORD)report_len, &written, NULL) &&
              written == (DWORD)report_len && FlushFileBuffers(file);
    CloseHandle(file);
    if (ok) ok = MoveFileExW(temporary, L"corvane-probe.txt",
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    DWORD error = ok ? 0 : GetLastError();
    if (!ok) DeleteFileW(temporary);
    return ok ? 0 : (error != 0 ? error : ERROR_WRITE_FAULT);
}

static BOOL parse_number(const wchar_t *text, long *out) {
    wchar_t *end = NULL;
    long value = wcstol(text, &end, 10);
    if (end == text || *end != 0) return FALSE;
    *out = value;
    return TRUE;
}

int wmain(int argc, wchar_t **argv) {
    long exit_code = 0, stay_seconds = 0;
    for (int i = 1; i < argc; ++i) {
        BOOL has_value = i + 1 < argc;
        if (wcscmp(argv[i], L"--exit") == 0 && has_value) {
            if (!parse_number(argv[++i], &exit_code)) return 2;
        } else if (wcscmp(argv[i], L"--stay") == 0 && has_value) {
            if (!parse_number(argv[++i], &stay_seconds) || stay_seconds < 0) return 2;
        } else if (wcscmp(argv[i], L"--stderr") == 0 && has_value) {
            /* Written as UTF-8 with WriteFile so that the bytes reach the log unchanged,
             * whatever the console codepage. */
            char text[4096];
            to_utf8(argv[++i], text, sizeof text - 1);
            size_t n = strlen(text);
            text[n++] = '\n';
            DWORD written = 0;
            WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, (DWORD)n, &written, NULL);
        } else if (wcscmp(argv[i], L"--exit") == 0 || wcscmp(argv[i], L"--stay") == 0 ||
                   wcscmp(argv[i], L"--stderr") == 0) {
            fwprintf(stderr, L"corvane-windows-probe: %ls needs a value\n", argv[i]);
            return 2;
        }
    }

    add("started=1\nargs=%d\n", argc - 1);
    for (int i = 1; i < argc; ++i) {
        char text[2048];
        to_utf8(argv[i], text, sizeof text);
        /* One line per key: a line break inside an argument would start a false key. */
        for (char *c = text; *c != 0; ++c)
            if (*c == '\r' || *c == '\n') *c = ' ';
        add("arg.%d=%s\n", i, text);
    }
    add("codepage=%u\noemcodepage=%u\n", GetACP(), GetOEMCP());

    HDC dc = CreateCompatibleDC(NULL);
    for (size_t i = 0; i < ARRAYSIZE(fonts); ++i) {
        if (dc == NULL) {
            add("glyphs.%s=no\nface.%s=\nglyphs.%s.gb2312=no\nface.%s.gb2312=\n", fonts[i].key,
                fonts[i].key, fonts[i].key, fonts[i].key);
            continue;
        }
        probe_font(dc, fonts[i].key, fonts[i].face, DEFAULT_CHARSET, "");
        probe_font(dc, fonts[i].key, fonts[i].face, GB2312_CHARSET, ".gb2312");
    }
    if (dc != NULL) DeleteDC(dc);

    probe_save_file();

    DWORD error = write_report();
    if (error != 0) {
        fwprintf(stderr, L"corvane-windows-probe: cannot write corvane-probe.txt (%lu)\n",
                 error);
        return 3;
    }
    if (stay_seconds > 0) Sleep((DWORD)(stay_seconds > 86400 ? 86400 : stay_seconds) * 1000);
    return (int)exit_code;
}
