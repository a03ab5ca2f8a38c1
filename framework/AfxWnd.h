// CWnd: a framework object bound to a window handle, and the message maps
// through which a class handles window messages. The core only uses the
// handle; the window part of the framework (framework/ui) implements the rest.
#pragma once
#include <windows.h>

class CWnd;
class CDC;
class CString;

// One row of a message map: a message (or a range of messages) and the thunk
// that unpacks the parameters and calls the class's member handler.
typedef LRESULT (*AFX_PMSG_THUNK)(CWnd* pWnd, UINT nMessage, WPARAM wParam, LPARAM lParam);
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    UINT nLastMessage;
    AFX_PMSG_THUNK pfnThunk;
};
struct AFX_MSGMAP {
    const AFX_MSGMAP* pBaseMap;
    const AFX_MSGMAP_ENTRY* pEntries;   // ends with a row whose thunk is null
};

class CWnd {
public:
    CWnd() = default;
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return GetSafeHwnd(); }

    // The permanent object bound to hWnd, or a temporary one of the calling
    // thread that only carries the handle.
    static CWnd* FromHandle(HWND hWnd);
    static CWnd* FromHandlePermanent(HWND hWnd);

    // Binding: Attach only records the handle; SubclassWindow routes the
    // window's messages through this object's message map until the window
    // is destroyed.
    BOOL Attach(HWND hWnd);
    HWND Detach();
    BOOL SubclassWindow(HWND hWnd);
    BOOL SubclassDlgItem(UINT nID, CWnd* pParent);
    HWND UnsubclassWindow();
    // For a subclassed window that the system subclasses again after us:
    // puts this object's message map back in front of the system's handling.
    BOOL HookInFront();

    BOOL CreateEx(DWORD dwExStyle, const wchar_t* pszClassName, const wchar_t* pszWindowName, DWORD dwStyle,
                  const RECT& rect, CWnd* pParentWnd, UINT nID);
    BOOL DestroyWindow();

    // Thin forwards to the Win32 calls of the same names.
    void SetWindowText(const wchar_t* pszText);
    void GetWindowText(CString& rString) const;
    int GetWindowTextLength() const;
    BOOL EnableWindow(BOOL bEnable = TRUE);
    BOOL ShowWindow(int nCmdShow);
    BOOL IsWindowVisible() const;
    BOOL IsWindowEnabled() const;
    BOOL IsIconic() const;
    CWnd* SetFocus();
    void GetClientRect(LPRECT lpRect) const;
    void GetWindowRect(LPRECT lpRect) const;
    void ScreenToClient(LPRECT lpRect) const;
    void ClientToScreen(LPRECT lpRect) const;
    BOOL SetWindowPos(HWND hWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags);
    void Invalidate(BOOL bErase = TRUE);
    DWORD GetStyle() const;
    DWORD GetExStyle() const;
    BOOL ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0);
    BOOL ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0);
    int GetDlgCtrlID() const;
    CWnd* GetDlgItem(int nID) const;
    CWnd* GetParent() const;
    HMENU GetSystemMenu(BOOL bRevert) const;
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);
    void SetFont(HFONT hFont, BOOL bRedraw = TRUE);
    HFONT GetFont() const;
    LRESULT SendMessage(UINT nMessage, WPARAM wParam = 0, LPARAM lParam = 0) const;
    BOOL PostMessage(UINT nMessage, WPARAM wParam = 0, LPARAM lParam = 0) const;

    HWND m_hWnd = nullptr;

    // Message dispatch: the map of the most derived class first, then its
    // bases; what no map handles goes to Default.
    virtual LRESULT WindowProc(UINT nMessage, WPARAM wParam, LPARAM lParam);
    // WM_COMMAND; TRUE when handled, else the window's default handling runs.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    // The window's own handling of the message being dispatched.
    LRESULT Default();

    // Handlers shared by many classes; each runs the default handling.
    BOOL OnEraseBkgnd(CDC* pDC);
    HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    void OnPaint();
    void OnSysCommand(UINT nID, LPARAM lParam);

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
    // The window's own procedure, called by Default.
    virtual LRESULT DefWindowProc(UINT nMessage, WPARAM wParam, LPARAM lParam);
    // Runs when a window has just been bound by SubclassWindow.
    virtual void PreSubclassWindow() {}
    // Runs after the window's last message; the object lets go of it.
    virtual void PostNcDestroy() {}

    friend LRESULT CALLBACK AfxWndProc(HWND, UINT, WPARAM, LPARAM);
    friend LRESULT AfxDispatch(CWnd*, HWND, UINT, WPARAM, LPARAM, bool);
    friend LRESULT CALLBACK AfxFrontHookProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
    WNDPROC m_pfnSuper = nullptr;
    bool m_bHookedInFront = false;

private:
    const MSG* m_pCurrentMsg = nullptr;
    bool m_bDispatchingInFront = false;   // the message came through the front hook
};

LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam);

// Message maps. In the class: DECLARE_MESSAGE_MAP(). In its source:
//   BEGIN_MESSAGE_MAP(CMyDlg, CDialog)
//       ON_WM_PAINT()
//       ON_MESSAGE(UM_SOMETHING, &CMyDlg::OnSomething)
//   END_MESSAGE_MAP()
#define DECLARE_MESSAGE_MAP()                                   \
protected:                                                      \
    static const AFX_MSGMAP* GetThisMessageMap();               \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                       \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap()                                   \
    {                                                                                 \
        using ThisClass [[maybe_unused]] = theClass;                                  \
        typedef baseClass TheBaseClass;                                               \
        static const AFX_MSGMAP_ENTRY entries[] = {

#define END_MESSAGE_MAP()                                                    \
            { 0, 0, nullptr } };                                             \
        static const AFX_MSGMAP messageMap = { TheBaseClass::GetThisMessageMap(), entries }; \
        return &messageMap;                                                  \
    }

#define AFX_THIS(p) static_cast<ThisClass*>(p)

// LRESULT Handler(WPARAM, LPARAM)
#define ON_MESSAGE(message, memberFxn)                                               \
    { (message), (message), [](CWnd* p, UINT, WPARAM w, LPARAM l) -> LRESULT {       \
        return (AFX_THIS(p)->*(memberFxn))(w, l); } },

// BOOL OnEraseBkgnd(CDC* pDC)
#define ON_WM_ERASEBKGND()                                                           \
    { WM_ERASEBKGND, WM_ERASEBKGND, [](CWnd* p, UINT, WPARAM w, LPARAM) -> LRESULT { \
        CDC dc; dc.Attach(reinterpret_cast<HDC>(w));                                 \
        BOOL bResult = AFX_THIS(p)->OnEraseBkgnd(&dc);                               \
        dc.Detach(); return bResult; } },

// HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor), for every
// WM_CTLCOLOR* message; nCtlColor is CTLCOLOR_MSGBOX ... CTLCOLOR_STATIC.
#define ON_WM_CTLCOLOR()                                                                   \
    { WM_CTLCOLORMSGBOX, WM_CTLCOLORSTATIC, [](CWnd* p, UINT m, WPARAM w, LPARAM l) -> LRESULT { \
        CDC dc; dc.Attach(reinterpret_cast<HDC>(w));                                       \
        HBRUSH hbr = AFX_THIS(p)->OnCtlColor(&dc, CWnd::FromHandle(reinterpret_cast<HWND>(l)), \
                                            m - WM_CTLCOLORMSGBOX);                       \
        dc.Detach(); return reinterpret_cast<LRESULT>(hbr); } },

// void OnPaint()
#define ON_WM_PAINT()                                                                \
    { WM_PAINT, WM_PAINT, [](CWnd* p, UINT, WPARAM, LPARAM) -> LRESULT {             \
        AFX_THIS(p)->OnPaint(); return 0; } },

// void OnSysCommand(UINT nID, LPARAM lParam)
#define ON_WM_SYSCOMMAND()                                                           \
    { WM_SYSCOMMAND, WM_SYSCOMMAND, [](CWnd* p, UINT, WPARAM w, LPARAM l) -> LRESULT { \
        AFX_THIS(p)->OnSysCommand(static_cast<UINT>(w), l); return 0; } },
