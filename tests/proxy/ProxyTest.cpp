// Through the system's proxy settings: a plain proxy, and one that asks for
// credentials, which the wizard gets from the system's own prompt (Cancel
// there is the failure it always was) and the silent check never asks for.
// The update server listens on 127.0.0.2, which WinINet sends through the
// proxy.
#include "UpdateScenario.h"
#include "WizardDriver.h"
#include <gtest/gtest.h>
#include <prsht.h>

using namespace testsupport;

namespace {
// Runs the updater against a test server through a local proxy and judges it by its windows, the
// files it saves and the logs of proxy and server. A test first asserts that the proxy has a port,
// then sets the system's settings, then builds the release, and only then starts the updater,
// which so finds the proxy in place. The settings object is declared before the release and the
// processes, so it is destroyed after them. The waits poll the updater's windows, and the page
// numbers here are what they compare with.
const int kPageCheck = 1, kPageDownload = 2;

int ProxyPort(const wchar_t* pszName)
{
    std::wstring path = BuildPath(L"QUILLORA_BUILD") + L"\\test-session\\proxy-" + pszName + L"-port";
    // Zero covers both a missing port file and one that holds no number, as atoi gives 0 there.
    // Tests assert on it before they touch the registry.
    return Exists(path) ? std::atoi(ReadFile(path).c_str()) : 0;
}

// The prefix's Internet settings point at a proxy while this lives.
class SystemProxy {
public:
    explicit SystemProxy(int nPort)
    {
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                        nullptr, 0, KEY_SET_VALUE, nullptr, &m_hKey, nullptr);
        std::wstring server = L"127.0.0.1:" + std::to_wstring(nPort);
        RegSetValueExW(m_hKey, L"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                       static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t)));
        // Enabled last, so that no reader finds the proxy on without its address; the destructor
        // goes the other way round.
        SetEnabled(1);
    }
    ~SystemProxy()
    {
        SetEnabled(0);
        RegDeleteValueW(m_hKey, L"ProxyServer");
        RegCloseKey(m_hKey);
    }

private:
    void SetEnabled(DWORD dwEnabled)
    {
        RegSetValueExW(m_hKey, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwEnabled), sizeof dwEnabled);
    }
    HKEY m_hKey = nullptr;
};

std::string ProxyLog(const wchar_t* pszName)
{
    return ReadFile(BuildPath(L"QUILLORA_BUILD") + L"\\test-session\\proxy\\" + pszName + L".log");
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    // The search resumes one character after a hit, so overlapping hits count too: "aa" is found
    // twice in "aaa".
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

bool WaitForEnabled(HWND hSheet, int nId, DWORD dwMilliseconds = 15000)
{
    return WaitUntil([&] { return IsControlEnabled(hSheet, nId); }, dwMilliseconds);
}

bool WaitForText(HWND hSheet, int nId, const std::wstring& text, DWORD dwMilliseconds = 15000)
{
    // The current page is looked up again at each poll, so the wait also holds while the sheet
    // changes pages.
    return WaitUntil([&] { return ControlText(CurrentPage(hSheet), nId) == text; }, dwMilliseconds);
}

// A visible top-level window of the process that is not the sheet: the
// system's credential prompt. Null when none comes.
HWND WaitForPrompt(DWORD dwProcessId, HWND hSheet, DWORD dwMilliseconds = 10000)
{
    HWND hPrompt = nullptr;
    WaitUntil([&] {
        for (HWND hWnd : WindowsOf(dwProcessId)) {
            // The sheet belongs to the same process and must be ruled out; asking for an OK button
            // leaves out helper windows that are no dialogs.
            if (hWnd != hSheet && GetDlgItem(hWnd, IDOK)) hPrompt = hWnd;
            if (hPrompt) return true;
        }
        return false;
    }, dwMilliseconds);
    return hPrompt;
}

// The prompt's edit boxes in tab order: user name first, then password.
std::vector<HWND> EditsOf(HWND hDialog)
{
    std::vector<HWND> edits;
    for (HWND h = GetWindow(hDialog, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) {
        wchar_t szClass[32] = {};
        GetClassNameW(h, szClass, 32);
        // Hidden edit boxes would shift the positions that the caller uses for user name and
        // password.
        if (_wcsicmp(szClass, L"Edit") == 0 && IsWindowVisible(h)) edits.push_back(h);
    }
    return edits;
}

// Types text into an edit box as keystrokes would: one character message each.
void TypeInto(HWND hEdit, const std::wstring& text)
{
    // Sent as a message because SetFocus does not work on a window of another process's thread.
    SendMessageW(hEdit, WM_SETFOCUS, 0, 0);
    for (wchar_t c : text) SendMessageW(hEdit, WM_CHAR, c, 1);
}

struct Release {
    UpdateScenario s;
    Release()
    {
        // The install gets the address that the plain proxy test counts in the log.
        WriteIni(s.Install(), L"UpdateURL", s.Server().SecondAddressUrl().c_str());
        s.Offer("1.1.0", { "Through the proxy" },
                { { L"\\a.dll", std::string(40000, 'a') }, { L"\\lib\\b.dll", std::string(70000, 'b') } });
    }
};
}

TEST(Proxy, ThePlainProxyOfTheSystemSettingsCarriesTheWholeRoad)
{
    ASSERT_NE(0, ProxyPort(L"plain")) << "the proxy fixture did not start";
    SystemProxy proxy(ProxyPort(L"plain"));
    Release r;
    // The log may hold lines from earlier runs, so only the growth counts: 5 before and 8 after
    // make 3.
    const int nBefore = Count(ProxyLog(L"plain"), "127.0.0.2");
    Process wizard(r.s.Updater(), L"", r.s.Install());
    HWND hSheet = WaitForWizard(wizard.Id());
    ASSERT_TRUE(hSheet);
    PressWizardButton(hSheet, PSBTN_NEXT);
    ASSERT_TRUE(WaitForPage(hSheet, kPageCheck));
    ASSERT_TRUE(WaitForEnabled(hSheet, kWizNext));
    PressWizardButton(hSheet, PSBTN_NEXT);
    ASSERT_TRUE(WaitForPage(hSheet, kPageDownload));
    EXPECT_TRUE(WaitForText(hSheet, 1015, L"File progress: complete"));
    EXPECT_EQ(std::string(70000, 'b'), ReadFile(r.s.InstallPath(L"\\update\\lib\\b.dll")));
    EXPECT_GE(Count(ProxyLog(L"plain"), "127.0.0.2") - nBefore, 3) << "the list and both files went through the proxy";
}

TEST(Proxy, CredentialsAskedForAreTypedIntoTheSystemsPromptOnce)
{
    ASSERT_NE(0, ProxyPort(L"auth"));
    SystemProxy proxy(ProxyPort(L"auth"));
    Release r;
    Process wizard(r.s.Updater(), L"", r.s.Install());
    HWND hSheet = WaitForWizard(wizard.Id());
    ASSERT_TRUE(hSheet);
    PressWizardButton(hSheet, PSBTN_NEXT);
    // Here the prompt comes up while the list is being fetched, so the test answers it before it
    // waits for Next.
    HWND hPrompt = WaitForPrompt(wizard.Id(), hSheet);
    ASSERT_TRUE(hPrompt) << "the system's credential prompt";
    Screenshot::OfWindow(hPrompt).Save(L"proxy-credentials.bmp");
    std::vector<HWND> edits = EditsOf(hPrompt);
    ASSERT_GE(edits.size(), 2u);
    TypeInto(edits[0], L"quill");
    TypeInto(edits[1], L"feather");
    PressButton(hPrompt, IDOK);
    ASSERT_TRUE(WaitForEnabled(hSheet, kWizNext)) << "the list came through";
    PressWizardButton(hSheet, PSBTN_NEXT);
    ASSERT_TRUE(WaitForPage(hSheet, kPageDownload));
    EXPECT_TRUE(WaitForText(hSheet, 1015, L"File progress: complete"));
    EXPECT_EQ(std::string(40000, 'a'), ReadFile(r.s.InstallPath(L"\\update\\a.dll")));
    // Asked after the download is complete, so a second prompt for the files would show as well; a
    // pass costs the full half second.
    EXPECT_EQ(nullptr, WaitForPrompt(wizard.Id(), hSheet, 500)) << "asked once for the whole run";
}

TEST(Proxy, CancelInThePromptEndsWithTheErrorAndTheSilentCheckNeverAsks)
{
    ASSERT_NE(0, ProxyPort(L"auth"));
    SystemProxy proxy(ProxyPort(L"auth"));
    Release r;
    {
        // The inner block destroys the wizard's process object before the silent check starts.
        Process wizard(r.s.Updater(), L"", r.s.Install());
        HWND hSheet = WaitForWizard(wizard.Id());
        ASSERT_TRUE(hSheet);
        PressWizardButton(hSheet, PSBTN_NEXT);
        HWND hPrompt = WaitForPrompt(wizard.Id(), hSheet);
        ASSERT_TRUE(hPrompt);
        PressButton(hPrompt, IDCANCEL);
        MessageDialog error = WaitForMessageDialog(wizard.Id(), L"Error");
        ASSERT_TRUE(error.hWnd);
        EXPECT_EQ(L"Can't connect to server!", error.title);
        PressButton(error.hWnd, IDOK);
        EXPECT_EQ(0u, wizard.Wait(5000));
    }
    Process check(r.s.Updater(), L"/check", r.s.Install());
    DWORD dwExit = check.Wait(12000);
    EXPECT_EQ(0u, dwExit) << "no update seen, and no window";
    // Covers both runs, the cancelled wizard and the silent check, as they share one server.
    EXPECT_TRUE(r.s.Requests().empty()) << "nothing reached the server";
}
