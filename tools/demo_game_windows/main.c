/* corvane-demo-game-windows: the Windows program the demo package can hold, started through
 * Wine like a real game. It opens a window titled 演示游戏 and draws two large Chinese lines in
 * "Microsoft YaHei", a face Wine does not ship: the lines show real glyphs only when the prefix
 * replaces that name with an installed CJK font, so a look at the window tells whether the
 * prefix was prepared. It stays until closed, or quits by itself after --seconds N (or
 * CORVANE_DEMO_SECONDS=N in its environment).
 *
 * Build: x86_64-w64-mingw32-gcc -municode -mwindows -O2 -Wall -Wextra -s \
 *            -o corvane-windows-demo.exe main.c -lgdi32
 */

#include <windows.h>
#include <wchar.h>

#define QUIT_TIMER 1

static HFONT big_font;

static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT area;
        GetClientRect(window, &area);
        FillRect(dc, &area, (HBRUSH)GetStockObject(WHITE_BRUSH));
        HGDIOBJ old = SelectObject(dc, big_font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(0x20, 0x30, 0x60));
        RECT top = area, bottom = area;
        top.bottom = area.bottom / 2;
        bottom.top = area.bottom / 2;
        /* 游戏正在运行 ("the game is running") and 中文显示正常 ("Chinese shows correctly") */
        DrawTextW(dc, L"\x6e38\x620f\x6b63\x5728\x8fd0\x884c", -1, &top,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        DrawTextW(dc, L"\x4e2d\x6587\x663e\x793a\x6b63\x5e38", -1, &bottom,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        SelectObject(dc, old);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_TIMER:
        if (wparam == QUIT_TIMER) DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
    (void)previous;
    (void)command_line;
    long seconds = 0;
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 1; argv != NULL && i < argc; ++i) {
        if (wcscmp(argv[i], L"--seconds") == 0 && i + 1 < argc) {
            wchar_t *end = NULL;
            seconds = wcstol(argv[++i], &end, 10);
            if (*end != 0 || seconds < 0) return 2;
        } else {
            return 2;
        }
    }
    LocalFree(argv);
    /* A demo started by the launcher gets no arguments: its environment can still bound it. */
    wchar_t from_environment[16];
    DWORD length = GetEnvironmentVariableW(L"CORVANE_DEMO_SECONDS", from_environment, 16);
    if (seconds == 0 && length > 0 && length < 16) {
        wchar_t *end = NULL;
        long value = wcstol(from_environment, &end, 10);
        if (*end == 0 && value > 0) seconds = value;
    }

    /* DEFAULT_CHARSET, as most games ask: the face name alone must lead to the glyphs. */
    big_font = CreateFontW(-56, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                           DEFAULT_PITCH | FF_DONTCARE, L"Microsoft YaHei");

    WNDCLASSW window_class = {0};
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
    window_class.lpszClassName = L"CorvaneDemoGame";
    if (!RegisterClassW(&window_class)) return 1;

    RECT frame = {0, 0, 560, 280};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    HWND window = CreateWindowW(L"CorvaneDemoGame", L"\x6f14\x793a\x6e38\x620f", /* 演示游戏 */
                                WS_OVERLAPPEDWINDOW, 40, 40, frame.right - frame.left,
                                frame.bottom - frame.top, NULL, NULL, instance, NULL);
    /* Without a display Wine has no window driver and creation fails: say so in the exit
     * status instead of running on unseen. */
    if (window == NULL) return 1;
    ShowWindow(window, show == SW_HIDE ? SW_SHOWNORMAL : show);
    UpdateWindow(window);
    if (seconds > 0)
        SetTimer(window, QUIT_TIMER, (UINT)(seconds > 86400 ? 86400 : seconds) * 1000, NULL);

    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    DeleteObject(big_font);
    return 0;
}
