/* The smallest Win32 program with galejo's window: the same client size,
 * headline, bar and button, shown at once. Under Wine it is the floor that
 * galejo.exe's start-up is set against. */
#include <windows.h>
#include <commctrl.h>

/* Closing the window ends in WM_DESTROY, since DefWindowProcA answers WM_CLOSE by destroying it.
   PostQuitMessage then queues the WM_QUIT that stops the loop in WinMain; without it the process
   would outlive its window. */
static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command, int show)
{
    (void)previous;
    (void)command;
    /* Registers the progress bar's window class, which must exist before the bar is created below. */
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);

    WNDCLASSA type = {0};
    type.lpfnWndProc = window_proc;
    type.hInstance = instance;
    type.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    /* A class brush names a system colour as its index plus one, so that index 0 is not taken for
       no brush. */
    type.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    type.lpszClassName = "minimal_win32";
    RegisterClassA(&type);

    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    RECT frame = {0, 0, 400, 153};
    /* Grows the 400 by 153 client area by caption and borders. Left and top go negative, so the
       outer size is right - left and bottom - top. */
    AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
    HWND window = CreateWindowExA(WS_EX_DLGMODALFRAME, "minimal_win32", "Galejo buti ir blogiau...", style, 322, 309,
                                  frame.right - frame.left, frame.bottom - frame.top, NULL, NULL, instance, NULL);
    CreateWindowExA(0, "STATIC", "O galejo buti daug blogiau... ", WS_CHILD | WS_VISIBLE, 32, 24, 344, 34, window,
                    NULL, instance, NULL);
    CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, 32, 80, 337, 18, window, NULL, instance, NULL);
    CreateWindowExA(0, "BUTTON", "Exit", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 296, 112, 75, 25, window,
                    NULL, instance, NULL);
    ShowWindow(window, show);
    UpdateWindow(window);

    MSG message;
    /* GetMessageA gives 0 for WM_QUIT and -1 on failure; both end the loop. */
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}
