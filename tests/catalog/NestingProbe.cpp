// How deep the parser and the item tree can go on a thread with a 1 MiB
// stack, the limits' own checks left out: nesting_probe LEVELS. Builds items
// nested LEVELS deep through sub-items (two elements per level), parses them
// on such a thread and reads them into items. Exit code 0 when it came
// through; a stack overflow ends the process instead.
#include "UpdateItem.h"
#include <tinyxml.h>
#include <cstdio>
#include <cwchar>
#include <string>

namespace {
int g_nLevels = 0;

DWORD g_dwStackBytes = 0;
int g_nParsedDepth = 0;
// Set last: a thread whose stack overflowed may end without a crash report.
volatile bool g_bCameThrough = false;

DWORD WINAPI ParseDeep(void*)
{
    // The thread's whole stack reservation, from its base to its top.
    MEMORY_BASIC_INFORMATION info = {};
    VirtualQuery(&info, &info, sizeof(info));
    // The committed part holding this frame ends at the top of the stack.
    const char* pTop = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    g_dwStackBytes = DWORD(pTop - static_cast<const char*>(info.AllocationBase));
    std::string open, close;
    for (int i = 0; i < g_nLevels; ++i) {
        open += "<item><type>folder</type><sub-items>";
        close += "</sub-items></item>";
    }
    const std::string text = "<update>" + open + close + "</update>";
    TiXmlDocument* pDocument = new TiXmlDocument;
    pDocument->Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (pDocument->Error()) return 3;
    int nDepth = 0;
    for (const TiXmlNode* pNode = pDocument; pNode; pNode = pNode->LastChild()) ++nDepth;
    g_nParsedDepth = nDepth - 1;
    UpdateItem* pItem = new UpdateItem;
    const bool bLoaded = pItem->LoadFromElement(pDocument->FirstChildElement()->FirstChildElement());
    delete pItem;
    delete pDocument;
    g_bCameThrough = bLoaded;
    return bLoaded ? 0 : 4;
}
}

int wmain(int argc, wchar_t** argv)
{
    g_nLevels = argc > 1 ? _wtoi(argv[1]) : 100;
    HANDLE hThread = CreateThread(nullptr, 1024 * 1024, ParseDeep, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!hThread) return 5;
    WaitForSingleObject(hThread, INFINITE);
    DWORD dwCode = 1;
    GetExitCodeThread(hThread, &dwCode);
    CloseHandle(hThread);
    printf("stack %lu KiB, levels %d, elements %d (parsed %d): %s\n", g_dwStackBytes / 1024, g_nLevels,
           2 * g_nLevels + 1, g_nParsedDepth,
           g_bCameThrough ? "came through" : "failed");
    return g_bCameThrough ? 0 : dwCode ? static_cast<int>(dwCode) : 1;
}
