/*
 * Drives the updater's wizard from the test's process, through window messages and simulated keys,
 * and captures what it shows. A test first finds the property sheet with WaitForWizard and passes
 * that handle to the other calls. Page jumps and button presses are posted and return at once, so
 * their effect has to be awaited, for instance with WaitForPage. Screenshot keeps pixels as packed
 * BGR rows, top row first, whether they come from the screen or a BMP file, and both save methods
 * start from that form.
 */
#include "WizardDriver.h"
#include "TestSupport.h"
#include "PngFile.h"
#include <commctrl.h>
#include <prsht.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace testsupport {

HWND WaitForWizard(DWORD dwProcessId, DWORD dwMilliseconds)
{
    HWND hFound = nullptr;
    WaitUntil([&] {
        for (HWND h : WindowsOf(dwProcessId)) {
            // The sheet is known by its three buttons, not its caption, so other windows of the
            // process are passed over. Should several match, the last one is taken.
            if (GetDlgItem(h, kWizNext) && GetDlgItem(h, kWizFinish) && GetDlgItem(h, IDCANCEL)) hFound = h;
        }
        return hFound != nullptr;
    }, dwMilliseconds);
    return hFound;
}

HWND CurrentPage(HWND hSheet)
{
    DWORD_PTR result = 0;
    // The time limit keeps a hung wizard from hanging the test. Null stands both for no answer and
    // for no current page.
    if (!SendMessageTimeoutW(hSheet, PSM_GETCURRENTPAGEHWND, 0, 0, SMTO_ABORTIFHUNG, 5000, &result)) return nullptr;
    return reinterpret_cast<HWND>(result);
}

int CurrentPageIndex(HWND hSheet)
{
    HWND hPage = CurrentPage(hSheet);
    if (!hPage) return -1;
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(hSheet, PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(hPage), 0, SMTO_ABORTIFHUNG, 5000, &result)) {
        return -1;
    }
    // The way through LONG_PTR keeps the sign, so the sheet's own -1 for an unknown page arrives
    // as -1, the same value as for a failed call.
    return static_cast<int>(static_cast<LONG_PTR>(result));
}

bool WaitForPage(HWND hSheet, int nIndex, DWORD dwMilliseconds)
{
    // Pass an index of 0 or more, since -1 would match a sheet that does not answer. One look
    // sends two messages of up to 5 s each, so a slow sheet can stretch the wait beyond
    // dwMilliseconds.
    return WaitUntil([&] { return CurrentPageIndex(hSheet) == nIndex; }, dwMilliseconds);
}

void JumpToPage(HWND hSheet, int nIndex)
{
    PostMessageW(hSheet, PSM_SETCURSEL, static_cast<WPARAM>(nIndex), 0);
}

std::wstring ControlText(HWND hParent, int nId)
{
    HWND hControl = GetDlgItem(hParent, nId);
    // A missing control gives a text such as "<no control 1009>", which a failed comparison then
    // shows, and which differs from an empty control.
    return hControl ? WindowText(hControl) : L"<no control " + std::to_wstring(nId) + L">";
}

bool IsControlVisible(HWND hParent, int nId)
{
    HWND hControl = GetDlgItem(hParent, nId);
    // IsWindowVisible also looks at the parents, so a control on a hidden page counts as hidden.
    return hControl && IsWindowVisible(hControl);
}

bool IsControlEnabled(HWND hParent, int nId)
{
    HWND hControl = GetDlgItem(hParent, nId);
    // Looks at the control's own state only: it still counts as enabled while a modal box disables
    // the sheet around it.
    return hControl && IsWindowEnabled(hControl);
}

void PressWizardButton(HWND hSheet, int nButton)
{
    // nButton is a PSBTN_ value, not a control id. Posting matters because a press may open a
    // modal box, and a sent message would not return until that closed.
    PostMessageW(hSheet, PSM_PRESSBUTTON, static_cast<WPARAM>(nButton), 0);
}

void TypeKey(HWND hSheet, WORD wVirtualKey, bool bAlt)
{
    SetForegroundWindow(hSheet);
    // SendInput types into whichever window has the focus, so the sheet is given up to 1 s to come
    // to the front.
    WaitUntil([&] { return GetForegroundWindow() == hSheet; }, 1000, 25);
    std::vector<INPUT> inputs;
    auto key = [&](WORD vk, bool bUp) {
        INPUT in = {};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = vk;
        in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
        in.ki.dwFlags = bUp ? KEYEVENTF_KEYUP : 0;
        inputs.push_back(in);
    };
    // Alt has to enclose the key: Alt down, key down, key up, Alt up. Without the last event Alt
    // would stay pressed for later input.
    if (bAlt) key(VK_MENU, false);
    key(wVirtualKey, false);
    key(wVirtualKey, true);
    if (bAlt) key(VK_MENU, true);
    // One call for the whole sequence, so that no other input gets in between its events.
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

void SendMessageInBackground(HWND hWnd, UINT nMessage)
{
    // SendMessageW may block for as long as the receiver shows a modal box; the detached thread
    // takes that wait. It can outlive this call, so both values are captured by copy.
    std::thread([hWnd, nMessage] { SendMessageW(hWnd, nMessage, 0, 0); }).detach();
}

MessageDialog WaitForMessageDialog(DWORD dwProcessId, const std::wstring& caption, DWORD dwMilliseconds)
{
    MessageDialog dialog;
    dialog.hWnd = WaitForWindow(dwProcessId, caption, dwMilliseconds);
    // On time-out hWnd stays null and the texts are not read; callers test hWnd first.
    if (!dialog.hWnd) return dialog;
    dialog.title = ControlText(dialog.hWnd, 1009);
    dialog.content = ControlText(dialog.hWnd, 1010);
    return dialog;
}

bool WaitForWindowGone(DWORD dwProcessId, const std::wstring& caption, DWORD dwMilliseconds)
{
    return WaitUntil([&] {
        for (HWND h : WindowsOf(dwProcessId)) {
            // The caption must match exactly; an empty one means windows without a caption, not
            // any window as in WaitForWindow. A process that has ended has no windows, which gives
            // true.
            if (WindowText(h) == caption) return false;
        }
        return true;
    }, dwMilliseconds);
}

Screenshot Screenshot::OfWindow(HWND hWnd)
{
    Screenshot shot;
    RECT rc;
    if (!GetWindowRect(hWnd, &rc)) return shot;
    shot.m_nWidth = rc.right - rc.left;
    shot.m_nHeight = rc.bottom - rc.top;
    shot.m_ptOrigin = { rc.left, rc.top };

    HDC hScreen = GetDC(nullptr);
    HDC hMemory = CreateCompatibleDC(hScreen);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = shot.m_nWidth;
    // A negative height makes the rows run top-down, the order m_bgr uses.
    bi.bmiHeader.biHeight = -shot.m_nHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    void* pBits = nullptr;
    HBITMAP hBitmap = CreateDIBSection(hScreen, &bi, DIB_RGB_COLORS, &pBits, nullptr, 0);
    HGDIOBJ hOld = SelectObject(hMemory, hBitmap);
    // Copies from the screen, so anything lying over the window is in the picture too.
    BitBlt(hMemory, 0, 0, shot.m_nWidth, shot.m_nHeight, hScreen, rc.left, rc.top, SRCCOPY);
    // GDI may batch its drawing; the flush makes sure the pixels are there before pBits is read.
    GdiFlush();
    // DIB rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes and a stride of 16.
    // m_bgr drops the padding, hence the copy row by row.
    int nStride = (shot.m_nWidth * 3 + 3) & ~3;
    shot.m_bgr.resize(static_cast<size_t>(shot.m_nWidth) * shot.m_nHeight * 3);
    for (int y = 0; y < shot.m_nHeight; ++y) {
        memcpy(&shot.m_bgr[static_cast<size_t>(y) * shot.m_nWidth * 3], static_cast<BYTE*>(pBits) + y * nStride,
               static_cast<size_t>(shot.m_nWidth) * 3);
    }
    // A bitmap cannot be deleted while selected into a device context, so the old one goes back
    // first.
    SelectObject(hMemory, hOld);
    DeleteObject(hBitmap);
    DeleteDC(hMemory);
    ReleaseDC(nullptr, hScreen);
    return shot;
}

Screenshot Screenshot::FromBmpFile(const std::wstring& path)
{
    Screenshot shot;
    std::string bytes = ReadFile(path);
    // 54 bytes are the file header (14) and the info header (40), which the fixed offsets below
    // read. A file that is refused gives an empty picture.
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return shot;
    auto u32 = [&](size_t at) { return *reinterpret_cast<const uint32_t*>(bytes.data() + at); };
    auto u16 = [&](size_t at) { return *reinterpret_cast<const uint16_t*>(bytes.data() + at); };
    uint32_t nOffset = u32(10);
    int nWidth = static_cast<int>(u32(18));
    int nHeight = static_cast<int>(u32(22));
    if (u16(28) != 24 || nWidth <= 0) return shot;
    bool bBottomUp = nHeight > 0;
    nHeight = std::abs(nHeight);
    int nStride = (nWidth * 3 + 3) & ~3;
    // Makes sure that every row copied below lies within the bytes read.
    if (bytes.size() < nOffset + static_cast<size_t>(nStride) * nHeight) return shot;
    shot.m_nWidth = nWidth;
    shot.m_nHeight = nHeight;
    shot.m_bgr.resize(static_cast<size_t>(nWidth) * nHeight * 3);
    for (int y = 0; y < nHeight; ++y) {
        // A positive height means the bottom row is stored first: of 3 rows, y = 0 is read from
        // row 2.
        int nRow = bBottomUp ? nHeight - 1 - y : y;
        memcpy(&shot.m_bgr[static_cast<size_t>(y) * nWidth * 3], bytes.data() + nOffset + static_cast<size_t>(nRow) * nStride,
               static_cast<size_t>(nWidth) * 3);
    }
    return shot;
}

COLORREF Screenshot::Pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight) return CLR_INVALID;
    // With a width of 10, the pixel (3, 2) starts at byte (2 * 10 + 3) * 3 = 69. Coordinates count
    // from the picture's corner, not the screen's.
    const BYTE* p = &m_bgr[(static_cast<size_t>(y) * m_nWidth + x) * 3];
    return RGB(p[2], p[1], p[0]);
}

std::wstring Screenshot::Save(const std::wstring& name) const
{
    std::wstring folder = BuildPath(L"QUILLORA_BUILD") + L"\\screenshots";
    MakeFolders(folder);
    std::wstring path = folder + L"\\" + name;
    int nStride = (m_nWidth * 3 + 3) & ~3;
    std::string data;
    data.reserve(static_cast<size_t>(nStride) * m_nHeight);
    // Written bottom row first, to go with the positive biHeight below; FromBmpFile turns the rows
    // back.
    for (int y = m_nHeight - 1; y >= 0; --y) {
        data.append(reinterpret_cast<const char*>(&m_bgr[static_cast<size_t>(y) * m_nWidth * 3]), static_cast<size_t>(m_nWidth) * 3);
        data.append(static_cast<size_t>(nStride - m_nWidth * 3), '\0');
    }
    BITMAPFILEHEADER fh = {};
    BITMAPINFOHEADER ih = {};
    // The letters "BM" in little-endian order.
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof(fh) + sizeof(ih);
    fh.bfSize = fh.bfOffBits + static_cast<DWORD>(data.size());
    ih.biSize = sizeof(ih);
    ih.biWidth = m_nWidth;
    ih.biHeight = m_nHeight;
    ih.biPlanes = 1;
    ih.biBitCount = 24;
    ih.biSizeImage = static_cast<DWORD>(data.size());
    std::string file(reinterpret_cast<const char*>(&fh), sizeof(fh));
    file.append(reinterpret_cast<const char*>(&ih), sizeof(ih));
    file += data;
    WriteFile(path, file);
    return path;
}

std::wstring Screenshot::SavePng(const std::wstring& name) const
{
    std::wstring folder = BuildPath(L"QUILLORA_BUILD") + L"\\screenshots";
    MakeFolders(folder);
    std::wstring path = folder + L"\\" + name;
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = m_nWidth;
    bi.bmiHeader.biHeight = -m_nHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    void* pBits = nullptr;
    // The PNG writer takes a bitmap handle, so the pixels are first copied into a DIB, with
    // padding again. An empty path tells the caller that the bitmap or the file could not be made.
    HBITMAP hBitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &pBits, nullptr, 0);
    if (!hBitmap) return std::wstring();
    const int nStride = (m_nWidth * 3 + 3) & ~3;
    for (int y = 0; y < m_nHeight; ++y) {
        memcpy(static_cast<BYTE*>(pBits) + y * nStride, &m_bgr[static_cast<size_t>(y) * m_nWidth * 3],
               static_cast<size_t>(m_nWidth) * 3);
    }
    const bool bSaved = SaveBitmapAsPng(hBitmap, path);
    DeleteObject(hBitmap);
    return bSaved ? path : std::wstring();
}

bool SameColour(COLORREF a, COLORREF b, int nTolerance)
{
    // Each channel is compared by itself, limit included: with a tolerance of 5, red 200 and 205
    // are the same, 200 and 206 are not. CLR_INVALID from Pixel reads as white here, so check the
    // coordinates beforehand.
    return std::abs(GetRValue(a) - GetRValue(b)) <= nTolerance && std::abs(GetGValue(a) - GetGValue(b)) <= nTolerance &&
           std::abs(GetBValue(a) - GetBValue(b)) <= nTolerance;
}

std::wstring PicturesFolder()
{
    return BuildPath(L"QUILLORA_TOP") + L"\\updater\\res\\pictures";
}

} // namespace testsupport
