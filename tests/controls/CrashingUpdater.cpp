// Updater as the crash tests build it: the real application object and its
// runs, with observers that crash where the test asks, in the argument after
// the run's ("Updater.exe /download lane-throw"). The shipped Updater.exe
// has no such observers and reads no such argument.
//   main-throw  a C++ exception as the check reads the list (the thread
//               that runs the check: the main one of "/download")
//   main-fault  an access violation there
//   lane-throw  a C++ exception as a lane begins a file
//   lane-fault  an access violation there
#include "UpdaterApp.h"
#include <cwchar>
#include <stdexcept>

namespace {
enum class Fault { None, MainThrow, MainFault, LaneThrow, LaneFault };

Fault AskedFault()
{
    if (__argc < 3 || !__wargv || !__wargv[2]) return Fault::None;
    const wchar_t* pszFault = __wargv[2];
    if (wcscmp(pszFault, L"main-throw") == 0) return Fault::MainThrow;
    if (wcscmp(pszFault, L"main-fault") == 0) return Fault::MainFault;
    if (wcscmp(pszFault, L"lane-throw") == 0) return Fault::LaneThrow;
    if (wcscmp(pszFault, L"lane-fault") == 0) return Fault::LaneFault;
    return Fault::None;
}

void WriteThroughNull()
{
    volatile int* volatile pNowhere = nullptr;
    *pNowhere = 1;
}

class CCrashingCheck : public ICheckObserver {
public:
    void OnAnalyzingList() override
    {
        if (AskedFault() == Fault::MainThrow) throw std::runtime_error("the list reader's fault");
        if (AskedFault() == Fault::MainFault) WriteThroughNull();
    }
};

class CCrashingDownload : public IDownloadObserver {
public:
    void OnFileStarted(const CString&) override
    {
        if (AskedFault() == Fault::LaneThrow) throw std::bad_alloc();
        if (AskedFault() == Fault::LaneFault) WriteThroughNull();
    }
};

class CCrashingUpdaterApp : public CUpdaterApp {
protected:
    ICheckObserver& SilentCheckObserver() override { return m_check; }
    IDownloadObserver& SilentDownloadObserver() override { return m_download; }

private:
    CCrashingCheck m_check;
    CCrashingDownload m_download;
};
}

CCrashingUpdaterApp theApp;
