// Drives the updater's wizard from a test process: finds the sheet of a
// process, reads its pages and controls, presses its buttons, answers its
// confirmation and error dialogs, and takes screenshots.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

namespace testsupport {

constexpr int kWizBack = 0x3023;
constexpr int kWizNext = 0x3024;
constexpr int kWizFinish = 0x3025;

// The sheet of the process, by its wizard buttons (its title is in the
// user's language); null on time-out.
HWND WaitForWizard(DWORD dwProcessId, DWORD dwMilliseconds = 10000);
// The page window shown by the sheet, and its index (0 welcome ... 3 finish).
HWND CurrentPage(HWND hSheet);
int CurrentPageIndex(HWND hSheet);
// Waits until the sheet shows page nIndex.
bool WaitForPage(HWND hSheet, int nIndex, DWORD dwMilliseconds = 5000);
// Shows page nIndex directly, as the sheet's own PSM_SETCURSEL does.
void JumpToPage(HWND hSheet, int nIndex);

std::wstring ControlText(HWND hParent, int nId);
bool IsControlVisible(HWND hParent, int nId);
bool IsControlEnabled(HWND hParent, int nId);

// Presses a wizard button (PSBTN_NEXT, PSBTN_FINISH, ...) without waiting.
void PressWizardButton(HWND hSheet, int nButton);
// Real keyboard input to the sheet: it is made the foreground window first.
void TypeKey(HWND hSheet, WORD wVirtualKey, bool bAlt = false);
// Sends a private message to the sheet from a thread of its own, so that a
// handler that shows a modal dialog does not block the caller.
void SendMessageInBackground(HWND hWnd, UINT nMessage);

// One of the updater's own message dialogs (caption "Confirmation" or
// "Error"): its title strip and its text.
struct MessageDialog {
    HWND hWnd = nullptr;
    std::wstring title;
    std::wstring content;
};
MessageDialog WaitForMessageDialog(DWORD dwProcessId, const std::wstring& caption, DWORD dwMilliseconds = 10000);
// Waits until no visible window of the process has this caption.
bool WaitForWindowGone(DWORD dwProcessId, const std::wstring& caption, DWORD dwMilliseconds = 5000);

// Pixels of a window as the screen shows it (24 bits, top-down).
class Screenshot {
public:
    // Captures the window's rectangle from the screen.
    static Screenshot OfWindow(HWND hWnd);
    // Reads a 24-bit BMP file (as the updater's pictures are stored).
    static Screenshot FromBmpFile(const std::wstring& path);
    bool Empty() const { return m_nWidth == 0; }
    int Width() const { return m_nWidth; }
    int Height() const { return m_nHeight; }
    // (x, y) from the top-left corner of the captured area; RGB().
    COLORREF Pixel(int x, int y) const;
    // Screen position of the captured area's top-left corner.
    POINT Origin() const { return m_ptOrigin; }
    // Writes the picture as a 24-bit BMP into the build's screenshots folder
    // and returns the path written.
    std::wstring Save(const std::wstring& name) const;
    // The same as a PNG file (name ends in .png), for people to look at.
    std::wstring SavePng(const std::wstring& name) const;

private:
    int m_nWidth = 0;
    int m_nHeight = 0;
    POINT m_ptOrigin = {};
    std::vector<BYTE> m_bgr;   // rows top-down, 3 bytes a pixel, no padding
};

// True when the colours differ by at most nTolerance in every channel.
bool SameColour(COLORREF a, COLORREF b, int nTolerance = 6);
// The folder of the committed pictures of the updater.
std::wstring PicturesFolder();

} // namespace testsupport
