/*
 * Ties CWnd objects to window handles and routes window messages to them. A window property names
 * a window's permanent object; SubclassWindow sets it and then installs AfxWndProc, which finds
 * the object through it and calls AfxDispatch. From there WindowProc tries OnCommand or the
 * message map, and what no handler takes goes through DefWindowProc to the procedure that was
 * there before. HookInFront, possible only after SubclassWindow, adds an earlier entry through a
 * common controls subclass, and m_bHookedInFront then keeps AfxWndProc from dispatching the same
 * message again.
 */
#include "AfxWnd.h"
#include <commctrl.h>
#include "AfxString.h"
#include <memory>
#include <mutex>
#include <unordered_map>

LRESULT CALLBACK AfxFrontHookProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);

namespace {
// The window property that binds a window to its permanent CWnd.
const wchar_t kWndProperty[] = L"QuilloraFrameworkWnd";

// Temporary objects for windows without a permanent one. They only carry the
// handle, so every thread may share them; they live until the process ends
// (a thread_local map would have to be destroyed as each worker thread ends).
struct TemporaryWindows {
    std::mutex mutex;
    std::unordered_map<HWND, std::unique_ptr<CWnd>> map;
};

TemporaryWindows& GetTemporaryWindows()
{
    static TemporaryWindows s_windows;
    return s_windows;
}
}

CWnd::~CWnd()
{
    // A subclassed window gets its old procedure back, while a merely attached one only loses the
    // property, and only if that still names this object. Otherwise the window would lead later
    // messages or lookups to a destroyed object.
    if (m_hWnd && m_pfnSuper && IsWindow(m_hWnd)) UnsubclassWindow();
    else if (m_hWnd && GetPropW(m_hWnd, kWndProperty) == this) RemovePropW(m_hWnd, kWndProperty);
}

CWnd* CWnd::FromHandlePermanent(HWND hWnd)
{
    return hWnd ? static_cast<CWnd*>(GetPropW(hWnd, kWndProperty)) : nullptr;
}

CWnd* CWnd::FromHandle(HWND hWnd)
{
    if (!hWnd) return nullptr;
    if (CWnd* pWnd = FromHandlePermanent(hWnd)) return pWnd;
    TemporaryWindows& windows = GetTemporaryWindows();
    std::lock_guard<std::mutex> lock(windows.mutex);
    // The first lookup of a handle inserts a null entry, filled below. The map owns the object
    // through a pointer, so the address handed out stays valid when the map grows.
    auto& pTemp = windows.map[hWnd];
    if (!pTemp) {
        pTemp = std::make_unique<CWnd>();
        pTemp->m_hWnd = hWnd;
    }
    return pTemp.get();
}

BOOL CWnd::Attach(HWND hWnd)
{
    // One object holds one window at a time. Attaching leaves the window procedure alone, so the
    // object can be found from the handle but receives no messages.
    if (!hWnd || m_hWnd) return FALSE;
    m_hWnd = hWnd;
    SetPropW(hWnd, kWndProperty, this);
    return TRUE;
}

HWND CWnd::Detach()
{
    HWND hWnd = m_hWnd;
    if (hWnd && GetPropW(hWnd, kWndProperty) == this) RemovePropW(hWnd, kWndProperty);
    m_hWnd = nullptr;
    return hWnd;
}

BOOL CWnd::SubclassWindow(HWND hWnd)
{
    // A window has at most one permanent object, so a second one is refused here rather than
    // overwriting the property.
    if (!hWnd || m_hWnd || FromHandlePermanent(hWnd)) return FALSE;
    if (!Attach(hWnd)) return FALSE;
    // The property has to be set before this swap: AfxWndProc sends messages of a window without
    // one straight to the system default, past the window's own procedure.
    m_pfnSuper = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
    PreSubclassWindow();
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent)
{
    // A missing control gives a null handle, which SubclassWindow turns into FALSE.
    return pParent && SubclassWindow(::GetDlgItem(pParent->m_hWnd, static_cast<int>(nID)));
}

HWND CWnd::UnsubclassWindow()
{
    // The hook comes off while m_hWnd is still known, since Detach clears it at the end. The id 1
    // must match the one HookInFront registered.
    if (m_bHookedInFront && m_hWnd) RemoveWindowSubclass(m_hWnd, &AfxFrontHookProc, 1);
    m_bHookedInFront = false;
    if (m_hWnd && m_pfnSuper) SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    m_pfnSuper = nullptr;
    return Detach();
}

BOOL CWnd::CreateEx(DWORD dwExStyle, const wchar_t* pszClassName, const wchar_t* pszWindowName, DWORD dwStyle,
                    const RECT& rect, CWnd* pParentWnd, UINT nID)
{
    // Windows wants a width and height, not the far corner: a rectangle of 10, 20, 110, 50 becomes
    // position 10, 20 and size 100 by 30. For a child window the menu argument carries the
    // control's id.
    HWND hWnd = CreateWindowExW(dwExStyle, pszClassName, pszWindowName, dwStyle, rect.left, rect.top,
                                rect.right - rect.left, rect.bottom - rect.top,
                                pParentWnd ? pParentWnd->m_hWnd : nullptr,
                                reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)), GetModuleHandleW(nullptr), nullptr);
    if (!hWnd) return FALSE;
    // Subclassing starts only after creation has finished, so WM_CREATE and the other messages
    // sent during it never reach this object's handlers.
    if (!SubclassWindow(hWnd)) {
        ::DestroyWindow(hWnd);
        return FALSE;
    }
    return TRUE;
}

BOOL CWnd::DestroyWindow()
{
    return m_hWnd && ::DestroyWindow(m_hWnd);
}

void CWnd::SetWindowText(const wchar_t* pszText) { ::SetWindowTextW(m_hWnd, pszText ? pszText : L""); }

void CWnd::GetWindowText(CString& rString) const
{
    // The length leaves out the terminating null, hence the extra character. Windows may report
    // more than the real length, so it only sizes the buffer.
    int n = ::GetWindowTextLengthW(m_hWnd);
    ::GetWindowTextW(m_hWnd, rString.GetBuffer(n + 1), n + 1);
    rString.ReleaseBuffer();
}

int CWnd::GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }
BOOL CWnd::EnableWindow(BOOL bEnable) { return ::EnableWindow(m_hWnd, bEnable); }
BOOL CWnd::ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
BOOL CWnd::IsIconic() const { return ::IsIconic(m_hWnd); }
// As with GetDlgItem and GetParent, the result may be a shared temporary object, or null when
// there is no such window.
CWnd* CWnd::SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
void CWnd::GetClientRect(LPRECT lpRect) const { ::GetClientRect(m_hWnd, lpRect); }
void CWnd::GetWindowRect(LPRECT lpRect) const { ::GetWindowRect(m_hWnd, lpRect); }
// The rectangle goes in as two points. With a count of exactly 2, MapWindowPoints also swaps left
// and right for mirrored windows, so that the rectangle stays in order.
void CWnd::ScreenToClient(LPRECT lpRect) const { ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<LPPOINT>(lpRect), 2); }
void CWnd::ClientToScreen(LPRECT lpRect) const { ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<LPPOINT>(lpRect), 2); }

BOOL CWnd::SetWindowPos(HWND hWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags)
{
    return ::SetWindowPos(m_hWnd, hWndInsertAfter, x, y, cx, cy, nFlags);
}

void CWnd::Invalidate(BOOL bErase) { ::InvalidateRect(m_hWnd, nullptr, bErase); }
DWORD CWnd::GetStyle() const { return static_cast<DWORD>(GetWindowLongPtrW(m_hWnd, GWL_STYLE)); }
DWORD CWnd::GetExStyle() const { return static_cast<DWORD>(GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE)); }

namespace {
// Changes the style word at nIndex (GWL_STYLE or GWL_EXSTYLE); FALSE when it
// already was so. nFlags, when given, go to SetWindowPos to apply a frame change.
BOOL ModifyStyleWord(HWND hWnd, int nIndex, DWORD dwRemove, DWORD dwAdd, UINT nFlags)
{
    DWORD dwStyle = static_cast<DWORD>(GetWindowLongPtrW(hWnd, nIndex));
    // Bits are removed before others are added, so a bit named in both ends up set. Style 0x6 with
    // 0x2 removed and 0x1 added gives 0x5.
    DWORD dwNew = (dwStyle & ~dwRemove) | dwAdd;
    if (dwStyle == dwNew) return FALSE;
    SetWindowLongPtrW(hWnd, nIndex, static_cast<LONG_PTR>(dwNew));
    if (nFlags) ::SetWindowPos(hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
    return TRUE;
}
}

BOOL CWnd::ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags)
{
    return ModifyStyleWord(m_hWnd, GWL_STYLE, dwRemove, dwAdd, nFlags);
}

BOOL CWnd::ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags)
{
    return ModifyStyleWord(m_hWnd, GWL_EXSTYLE, dwRemove, dwAdd, nFlags);
}

int CWnd::GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
CWnd* CWnd::GetDlgItem(int nID) const { return FromHandle(::GetDlgItem(m_hWnd, nID)); }
CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
HMENU CWnd::GetSystemMenu(BOOL bRevert) const { return ::GetSystemMenu(m_hWnd, bRevert); }

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon)
{
    return reinterpret_cast<HICON>(SendMessage(WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(hIcon)));
}

void CWnd::SetFont(HFONT hFont, BOOL bRedraw) { SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(hFont), bRedraw); }
HFONT CWnd::GetFont() const { return reinterpret_cast<HFONT>(SendMessage(WM_GETFONT)); }

LRESULT CWnd::SendMessage(UINT nMessage, WPARAM wParam, LPARAM lParam) const
{
    return ::SendMessageW(m_hWnd, nMessage, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT nMessage, WPARAM wParam, LPARAM lParam) const
{
    return ::PostMessageW(m_hWnd, nMessage, wParam, lParam);
}

const AFX_MSGMAP* CWnd::GetThisMessageMap()
{
    // The null thunk ends the entry loop in WindowProc, and the null base map ends its walk up the
    // classes.
    static const AFX_MSGMAP_ENTRY entries[] = { { 0, 0, nullptr } };
    static const AFX_MSGMAP messageMap = { nullptr, entries };
    return &messageMap;
}

const AFX_MSGMAP* CWnd::GetMessageMap() const
{
    return GetThisMessageMap();
}

LRESULT CWnd::WindowProc(UINT nMessage, WPARAM wParam, LPARAM lParam)
{
    // WM_COMMAND goes to OnCommand and skips the message map; a nonzero answer there means handled
    // and becomes the result 0.
    if (nMessage == WM_COMMAND) return OnCommand(wParam, lParam) ? 0 : DefWindowProc(nMessage, wParam, lParam);
    // The walk starts at the most derived map and the first match wins, so a derived class's entry
    // hides a base one. Entries cover ranges: one from 0x200 to 0x209 also takes 0x205.
    for (const AFX_MSGMAP* pMap = GetMessageMap(); pMap; pMap = pMap->pBaseMap) {
        for (const AFX_MSGMAP_ENTRY* pEntry = pMap->pEntries; pEntry->pfnThunk; ++pEntry) {
            if (nMessage >= pEntry->nMessage && nMessage <= pEntry->nLastMessage) {
                return pEntry->pfnThunk(this, nMessage, wParam, lParam);
            }
        }
    }
    return DefWindowProc(nMessage, wParam, lParam);
}

BOOL CWnd::OnCommand(WPARAM, LPARAM)
{
    return FALSE;
}

LRESULT CWnd::DefWindowProc(UINT nMessage, WPARAM wParam, LPARAM lParam)
{
    // In front of the system's subclass, the rest of the chain comes next.
    if (m_bDispatchingInFront) return DefSubclassProc(m_hWnd, nMessage, wParam, lParam);
    if (m_pfnSuper) return CallWindowProcW(m_pfnSuper, m_hWnd, nMessage, wParam, lParam);
    return ::DefWindowProcW(m_hWnd, nMessage, wParam, lParam);
}

LRESULT CWnd::Default()
{
    // Passes on the message being dispatched with its original parameters, whatever the handler
    // did to its own copies. Outside a dispatch there is nothing to pass on, and the result is 0.
    if (!m_pCurrentMsg) return 0;
    return DefWindowProc(m_pCurrentMsg->message, m_pCurrentMsg->wParam, m_pCurrentMsg->lParam);
}

BOOL CWnd::OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
HBRUSH CWnd::OnCtlColor(CDC*, CWnd*, UINT) { return reinterpret_cast<HBRUSH>(Default()); }
void CWnd::OnPaint() { Default(); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }

LRESULT AfxDispatch(CWnd* pWnd, HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam, bool bInFront)
{
    MSG msg = {};
    msg.hwnd = hWnd;
    msg.message = nMessage;
    msg.wParam = wParam;
    msg.lParam = lParam;
    // Dispatches nest when a handler sends its own window another message. Saving and restoring
    // both fields lets Default in the outer handler still pass on the outer message. The object is
    // written to after WindowProc returns, so it must still exist then.
    const MSG* pPrevious = pWnd->m_pCurrentMsg;
    bool bPreviousInFront = pWnd->m_bDispatchingInFront;
    pWnd->m_pCurrentMsg = &msg;
    pWnd->m_bDispatchingInFront = bInFront;
    LRESULT lResult = pWnd->WindowProc(nMessage, wParam, lParam);
    pWnd->m_pCurrentMsg = pPrevious;
    pWnd->m_bDispatchingInFront = bPreviousInFront;
    return lResult;
}

LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam)
{
    CWnd* pWnd = CWnd::FromHandlePermanent(hWnd);
    if (!pWnd) return ::DefWindowProcW(hWnd, nMessage, wParam, lParam);
    // The window's last message bypasses the handlers. The old procedure runs first, while
    // m_pfnSuper is still set; then the object lets go of the window. PostNcDestroy comes last and
    // nothing touches the object after it, so an override may delete it.
    if (nMessage == WM_NCDESTROY) {
        LRESULT lResult = CallWindowProcW(pWnd->m_pfnSuper, hWnd, nMessage, wParam, lParam);
        pWnd->UnsubclassWindow();
        pWnd->PostNcDestroy();
        return lResult;
    }
    // Hooked in front: the message has been dispatched there already.
    if (pWnd->m_bHookedInFront) return CallWindowProcW(pWnd->m_pfnSuper, hWnd, nMessage, wParam, lParam);
    return AfxDispatch(pWnd, hWnd, nMessage, wParam, lParam, false);
}

LRESULT CALLBACK AfxFrontHookProc(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam, UINT_PTR uIdSubclass,
                                  DWORD_PTR dwRefData)
{
    auto* pWnd = reinterpret_cast<CWnd*>(dwRefData);
    // The hook removes itself and clears the flag before passing the message on. AfxWndProc,
    // further down the chain, then does the final cleanup on WM_NCDESTROY.
    if (nMessage == WM_NCDESTROY || !pWnd->m_bHookedInFront) {
        RemoveWindowSubclass(hWnd, &AfxFrontHookProc, uIdSubclass);
        pWnd->m_bHookedInFront = false;
        return DefSubclassProc(hWnd, nMessage, wParam, lParam);
    }
    return AfxDispatch(pWnd, hWnd, nMessage, wParam, lParam, true);
}

BOOL CWnd::HookInFront()
{
    if (!m_hWnd || !m_pfnSuper || m_bHookedInFront) return FALSE;
    if (!SetWindowSubclass(m_hWnd, &AfxFrontHookProc, 1, reinterpret_cast<DWORD_PTR>(this))) return FALSE;
    // Set only once the hook is in place: with the flag on and no hook, AfxWndProc would pass
    // every message by and no handler would run.
    m_bHookedInFront = true;
    return TRUE;
}
