// Lists made to hurt: each is loaded or refused as stated, on a worker
// thread with a 1 MiB stack, and none takes unbounded time. The corpus is
// generated here.
#include "CatalogTestUtil.h"
#include "ListShape.h"
#include <gtest/gtest.h>
#include <tinyxml.h>
#include <chrono>
#include <functional>

using namespace testsupport;

namespace {
// Feeds generated XML lists to LoadUpdateList and checks whether they are loaded or refused and
// which items survive. Small builders such as Repeat, NestedTo and FileItem make the text;
// LoadOnWorker writes it to a temporary file, has OnWorkerStack run the load on a thread with this
// stack size, and hands back an Outcome. The oversized file is loaded on the test's own thread
// instead. The last test uses no file: it compares MeasureListShape with the tree TinyXML builds
// from random fragments.
const SIZE_T kWorkerStack = 1024 * 1024;

struct WorkerJob {
    std::function<void()> fn;
    volatile bool bCameThrough = false;
};

DWORD WINAPI RunJob(void* pParam)
{
    WorkerJob* pJob = static_cast<WorkerJob*>(pParam);
    pJob->fn();
    // Reached only when fn has returned, so a thread that ends inside fn leaves the flag false.
    pJob->bCameThrough = true;
    return 0;
}

// Runs fn on a thread whose stack is as small as a worker's. A thread whose
// stack overflows can end without bringing the process down, so coming
// through is checked explicitly.
void OnWorkerStack(std::function<void()> fn)
{
    WorkerJob job;
    job.fn = std::move(fn);
    // The flag makes kWorkerStack the reserved size. Without it the number would be the initial
    // commit, and the thread could get the larger default reserve of the executable, hiding an
    // overflow.
    HANDLE hThread = CreateThread(nullptr, kWorkerStack, RunJob, &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(nullptr, hThread);
    // This wait of 240 seconds is the hard time limit for a load; the seconds that the tests print
    // are not checked.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hThread, 240000));
    CloseHandle(hThread);
    EXPECT_TRUE(job.bCameThrough) << "the worker thread died";
}

// Holds copies, because the item tree is gone before LoadOnWorker returns. The count and the names
// cover the top level of the list, not the sub-items. If the thread could not be created, the
// defaults remain and read as a refused list.
struct Outcome {
    bool bLoaded = false;
    int nItems = 0;
    std::vector<CString> names;
    double dSeconds = 0;
};

Outcome LoadOnWorker(const std::string& xml)
{
    TempFolder folder(L"qhl");
    const std::wstring path = folder / L"updatelist.xml";
    WriteFile(path, xml);
    Outcome outcome;
    OnWorkerStack([&] {
        const auto start = std::chrono::steady_clock::now();
        CString strVersion;
        std::vector<CString> features;
        // Declared inside the job so that the tree is also destroyed on the small stack: a
        // teardown that recursed too deeply would show as a dead worker as well.
        UpdateItem root;
        outcome.bLoaded = LoadUpdateList(CString(path), strVersion, features, root);
        outcome.nItems = root.GetSubItemCount();
        for (int i = 0; i < root.GetSubItemCount(); ++i) outcome.names.push_back(root.GetSubItem(i)->m_strName);
        outcome.dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    return outcome;
}

std::string Repeat(const std::string& text, size_t nTimes)
{
    std::string out;
    // Results reach 50 MB, so the space is taken once instead of growing by repeated copying.
    out.reserve(text.size() * nTimes);
    for (size_t i = 0; i < nTimes; ++i) out += text;
    return out;
}

// Elements nested to exactly nDepth levels, the root counting as one.
std::string NestedTo(int nDepth)
{
    // The root uses up one level, hence nDepth - 1: NestedTo(3) is the root with two a elements,
    // one inside the other.
    return "<update>" + Repeat("<a>", nDepth - 1) + Repeat("</a>", nDepth - 1) + "</update>";
}

// Item levels through sub-items, a file at the bottom.
std::string NestedItems(int nLevels)
{
    // Each level above the bottom adds two elements, the item and its sub-items, and the bottom
    // item adds itself and its name. With the root that makes 2 * nLevels + 1, so two levels are
    // five elements deep.
    std::string open, close;
    for (int i = 0; i < nLevels - 1; ++i) {
        open += "<item><name>n</name><type>folder</type><sub-items>";
        close = "</sub-items></item>" + close;
    }
    return "<update>" + open + "<item><name>deep</name><path>\\f</path></item>" + close + "</update>";
}

std::string FileItem(const std::string& name, const std::string& path)
{
    // Nothing is escaped, so callers can pass character references and broken bytes straight into
    // the markup.
    return "<item><name>" + name + "</name><path>" + path + "</path><size>1</size></item>";
}
}

TEST(HostileList, NestingIsRefusedBeyondTheLimit)
{
    struct Case { const char* what; std::string xml; bool bLoaded; };
    // NestedItems(n) is 2n + 1 elements deep, which is where (kMaxListNesting - 1) / 2 comes from:
    // with a limit of 9, four levels reach 9 and load, five reach 11 and are refused. In the cases
    // with hidden end tags, a plain count of tags would see each element closed again and report a
    // shallow list, while the parser keeps nesting.
    const Case cases[] = {
        { "at the limit", NestedTo(kMaxListNesting), true },
        { "one past the limit", NestedTo(kMaxListNesting + 1), false },
        { "a million levels", NestedTo(1000000), false },
        { "a million open elements, never closed", "<update>" + Repeat("<a x='1'>", 1000000), false },
        { "items as deep as the limit allows", NestedItems((kMaxListNesting - 1) / 2), true },
        { "items one level deeper", NestedItems((kMaxListNesting - 1) / 2 + 1), false },
        // The parser reads these differently from XML; the depth it reaches
        // is what counts.
        { "end tags hidden in quoted attributes", "<update>" + Repeat("<a x=\"</a>\">", 100000), false },
        { "end tags hidden in unquoted attributes", "<update>" + Repeat("<a x=</a>", 100000), false },
        { "end tags hidden in declarations", "<update>" + Repeat("<a><?xml version=\"</a>\"?>", 100000), false },
        { "end tags hidden in comments", "<update>" + Repeat("<a><!--</a>-->", 100000), false },
        { "end tags hidden in character data", "<update>" + Repeat("<a><![CDATA[</a>]]>", 100000), false },
        { "end tags hidden in a character reference", "<update>" + Repeat("<a>&#</a>#1;", 100000), false },
        { "end tags hidden behind a cut UTF-8 sequence", "<update>" + Repeat("<a>\xE0</a>", 100000), false },
        { "many shallow siblings", "<update>" + Repeat("<item><path>\\x</path></item>", 1000) + "</update>", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome outcome = LoadOnWorker(c.xml);
        EXPECT_EQ(c.bLoaded, outcome.bLoaded);
        std::printf("  %-50s %s in %.3f s\n", c.what, outcome.bLoaded ? "loaded" : "refused", outcome.dSeconds);
    }
    // The whole chain hangs from a single top-level item, so the count is 1 however deep it goes.
    EXPECT_EQ(1, LoadOnWorker(NestedItems((kMaxListNesting - 1) / 2)).nItems);
}

TEST(HostileList, UnsafePathsDropTheirItems)
{
    // Character references are resolved before a path is judged, so "&#32;" tests a trailing space
    // and "&lt;" a real angle bracket. The bytes C2 B9, C2 B2 and C2 B3 are the superscripts one,
    // two and three, which Windows accepts as digits in reserved device names such as COM1.
    const char* const unsafe[] = {
        "", "x.dll", "\\", "\\\\srv\\share\\x", "\\a\\\\b", "\\a\\", "\\.\\a", "\\..\\a", "\\a\\..\\..\\b",
        "C:\\Windows\\x.dll", "\\C:x", "\\a:b", "\\a/b", "/a", "\\a.", "\\a&#32;", "\\a.\\b", "\\a&lt;b", "\\a&gt;b",
        "\\a&quot;b", "\\a|b", "\\a?b", "\\a*b", "\\a&#9;b", "\\a&#1;b", "\\CON", "\\nul.txt", "\\com1", "\\LPT9.dat",
        "\\AUX\\x", "\\prn", "\\COM0", "\\lpt0.dat", "\\COM\xC2\xB9", "\\lpt\xC2\xB2.dll", "\\com\xC2\xB3\\x", "\\CONIN$",
        "\\conout$.log", "\\update\\a.dll", "\\Update\\a.dll",
    };
    // 256 characters in one component, one more than the 255 that NTFS stores.
    const std::string longName = "\\" + std::string(256, 'n');
    std::string xml = "<update>" + FileItem("good", "\\bin\\good.dll");
    for (const char* pszPath : unsafe) xml += FileItem(pszPath, pszPath);
    xml += FileItem("long", longName.c_str());
    // The folder holds one good and one bad file. As just "good" is expected at the top level, a
    // bad path inside a folder must take the whole folder with it, including the valid "ok".
    xml += "<item><name>inside</name><type>folder</type><sub-items>" + FileItem("ok", "\\ok") +
           FileItem("bad", "\\..\\bad") + "</sub-items></item></update>";
    Outcome outcome = LoadOnWorker(xml);
    ASSERT_TRUE(outcome.bLoaded);
    ASSERT_EQ(1, outcome.nItems);
    EXPECT_EQ(CString(L"good"), outcome.names[0]);
}

TEST(HostileList, BadUtf8)
{
    // Broken sequences that keep the markup intact convert to U+FFFD.
    Outcome outcome = LoadOnWorker("<update>" + FileItem("a\x80z", "\\1") + FileItem("b\xFFz", "\\2") +
                                   FileItem("c\xC0\x80z", "\\3") + FileItem("d\xED\xA0\x80z", "\\4") +
                                   FileItem("e\xF4\x90\x80\x80z", "\\5") + FileItem("f\xC3\xA9z", "\\6") + "</update>");
    // In order, the names hold a lone continuation byte, a byte UTF-8 never uses, an overlong
    // zero, an encoded surrogate, a value beyond U+10FFFF and, for comparison, a valid two-byte
    // character.
    ASSERT_TRUE(outcome.bLoaded);
    ASSERT_EQ(6, outcome.nItems);
    for (const CString& strName : outcome.names) {
        // The final z shows that the broken bytes did not swallow the character after them; the
        // length of at least 3 shows that something stands in their place.
        EXPECT_EQ(L'z', strName[strName.GetLength() - 1]);
        EXPECT_GE(strName.GetLength(), 3);
    }
    EXPECT_EQ(CString(L"a\xFFFDz"), outcome.names[0]);
    EXPECT_EQ(CString(L"f\x00E9z"), outcome.names[5]);
    // Asks for at least one replacement character, leaving open how many the three bytes of the
    // surrogate become.
    EXPECT_NE(-1, outcome.names[3].Find(L'\xFFFD'));

    // A lead byte without its continuation bytes makes the parser swallow
    // the markup after it: refused.
    EXPECT_FALSE(LoadOnWorker("<update>" + FileItem("caf\xC3", "\\1") + "</update>").bLoaded);
    EXPECT_FALSE(LoadOnWorker("<update version=\"1\">\xF0").bLoaded);
    // The root element is complete here, yet the cut sequence after it still refuses the list. E2
    // 82 is the start of the three-byte euro sign converted whole below.
    EXPECT_FALSE(LoadOnWorker("<update version=\"1\"/>\xE2\x82").bLoaded);

    EXPECT_TRUE(Utf8ToWide(nullptr).IsEmpty());
    EXPECT_TRUE(Utf8ToWide("").IsEmpty());
    EXPECT_EQ(CString(L"\x20AC"), Utf8ToWide("\xE2\x82\xAC"));
}

TEST(HostileList, HugeValues)
{
    Outcome outcome = LoadOnWorker(
        "<update>" + FileItem("ok", "\\ok") +
        "<item><name>digits</name><path>\\d</path><size>" + std::string(100000, '9') + "</size></item>"
        "<item><name>negative</name><path>\\n</path><size>-" + std::string(30, '9') + "</size></item>"
        "<item><name>" + std::string(1000000, 'N') + "</name><path>\\long</path></item>"
        "<item><name>long path</name><path>\\" + std::string(100000, 'p') + "</path></item>"
        "</update>");
    ASSERT_TRUE(outcome.bLoaded);
    // The oversized number, the negative size and the path component of 100,000 characters each
    // cost their item. "ok" and the item with the million-character name remain, and the name
    // keeps its full length.
    ASSERT_EQ(2, outcome.nItems) << "a name no file system can store fails its item";
    EXPECT_EQ(1000000, outcome.names[1].GetLength());
}

TEST(HostileList, LargeListsInBoundedTime)
{
    // About 50 MB in 100,000 items: loads whole.
    std::string xml = "<?xml version=\"1.0\"?>\n<update version=\"9.0.0\">\n";
    // Pads each item to more than 500 bytes, so that 100,000 of them pass the 50,000,000 bytes
    // asserted below.
    const std::string desc(420, 'd');
    for (int i = 0; i < 100000; ++i) {
        xml += "<item><name>f" + std::to_string(i) + "</name><desc>" + desc + "</desc><path>\\data\\f" +
               std::to_string(i) + ".bin</path><size>" + std::to_string(i) +
               "</size><fingerprint>da39a3ee5e6b4b0d3255bfef95601890afd80709</fingerprint></item>\n";
    }
    xml += "</update>\n";
    std::printf("  list of %zu bytes\n", xml.size());
    // Checks the generator and not the loader: a shorter list would pass without testing the size
    // this case is about.
    ASSERT_GE(xml.size(), 50000000u);
    Outcome big = LoadOnWorker(xml);
    EXPECT_TRUE(big.bLoaded);
    EXPECT_EQ(100000, big.nItems);
    std::printf("  100,000 items: %s in %.2f s\n", big.bLoaded ? "loaded" : "refused", big.dSeconds);

    // As many elements as 50 MB can hold, or one element with all the
    // attributes: refused before the parser builds them.
    struct Case { const char* what; std::string xml; };
    // The first case is 12,500,000 elements of 4 bytes, which is 50 MB plus the root.
    const Case refused[] = {
        { "12 million empty elements", "<update>" + Repeat("<a/>", 12500000) + "</update>" },
        { "one element with 100,000 attributes", "<update" + [] {
              std::string attributes;
              // Numbered names keep the attributes distinct, so the refusal cannot come from a
              // duplicate, which the parser treats as an error.
              for (int i = 0; i < 100000; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
              return attributes;
          }() + "/>" },
    };
    for (const Case& c : refused) {
        Outcome outcome = LoadOnWorker(c.xml);
        EXPECT_FALSE(outcome.bLoaded) << c.what;
        std::printf("  %s: %s in %.2f s\n", c.what, outcome.bLoaded ? "loaded" : "refused", outcome.dSeconds);
    }
}

TEST(HostileList, OversizedFileIsRefused)
{
    TempFolder folder(L"qhl");
    const std::wstring path = folder / L"updatelist.xml";
    WriteFile(path, "<update version=\"1\"/>");
    HANDLE hFile = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hFile);
    LARGE_INTEGER size;
    // Moving the end of the file leaves the small valid list at its start and adds zeros after it.
    // The parser stops at the first zero byte, so without the size check this list could load.
    size.QuadPart = kMaxListBytes + 1;
    SetFilePointerEx(hFile, size, nullptr, FILE_BEGIN);
    SetEndOfFile(hFile);
    // The handle shares nothing, so it must be closed before the load; otherwise the refusal could
    // come from the lock and not from the size.
    CloseHandle(hFile);
    CString strVersion;
    std::vector<CString> features;
    UpdateItem root;
    EXPECT_FALSE(LoadUpdateList(CString(path), strVersion, features, root));
}

TEST(HostileList, TruncatedAndBinaryFiles)
{
    const std::string valid = "<?xml version=\"1.0\"?><update version=\"2.0.0\"><features><f>x</f></features>" +
                              FileItem("a", "\\a") + "<item><type>folder</type><sub-items>" + FileItem("b", "\\b") +
                              "</sub-items></item></update>";
    const size_t nRootStart = valid.find("<update");
    for (size_t nCut = 0; nCut < valid.size() - 1; ++nCut) {
        Outcome outcome = LoadOnWorker(valid.substr(0, nCut));
        // Cuts up to this point contain no part of the root element. For them the test asks just
        // that the worker comes through, not for a particular result.
        if (nCut > nRootStart) {
            EXPECT_FALSE(outcome.bLoaded) << "cut at " << nCut;
        }
    }
    EXPECT_TRUE(LoadOnWorker(valid).bLoaded);

    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    uint32_t seed = 99;
    for (int i = 0; i < 40; ++i) {
        std::string bytes(65536, '\0');
        for (char& ch : bytes) {
            seed = seed * 1103515245u + 12345u;
            // Takes the top byte, because the low bits of this kind of generator repeat after a
            // short period.
            ch = static_cast<char>(seed >> 24);
        }
        // Every second round starts with a root tag, so that the noise is read as element content
        // and not turned away at the first byte.
        if (i % 2) bytes = "<update>" + bytes;
        // The result is ignored on purpose, since noise has no fixed answer; OnWorkerStack still
        // fails the test if the thread dies or hangs.
        LoadOnWorker(bytes);
    }
    // The parser reads up to the first zero byte.
    Outcome zero = LoadOnWorker(std::string("<update version=\"1\"/>\0", 22) + Repeat("<a>", 100000));
    EXPECT_TRUE(zero.bLoaded);
    EXPECT_FALSE(LoadOnWorker(std::string("\0<update/>", 10)).bLoaded);
}

namespace {
// Counts levels of elements below pNode; text, comments and declarations add none. A document
// whose root holds one element with text gives 2. The recursion stays shallow because the
// documents below have at most 40 pieces inside the root.
int ParsedDepth(const TiXmlNode* pNode)
{
    int nDeepest = 0;
    for (const TiXmlNode* pChild = pNode->FirstChild(); pChild; pChild = pChild->NextSibling()) {
        if (pChild->ToElement()) nDeepest = std::max(nDeepest, 1 + ParsedDepth(pChild));
    }
    return nDeepest;
}
}

// The measured depth is never less than the parser's own, on documents
// built from the constructs that the parser reads in its own way.
TEST(HostileList, MeasuredDepthCoversTheParser)
{
    // The plain start and end tags are listed twice to be drawn more often, which gives more
    // nesting and more documents that close properly.
    const char* const pieces[] = {
        "<a>", "<a>", "<b x='1'>", "</a>", "</a>", "</b>", "</a >", "<c/>", "<c y=\"/>\"/>", "text", " ",
        "&amp;", "&#65;", "&#x41;", "<!-- </a> <a> -->", "<![CDATA[</a><a>]]>", "<?xml version=\"</a>\"?>",
        "<?XML encoding='<a>' x?>", "<!DOCTYPE a>", "<?pi </a>?>", "< a>", "<1>", "<d z=v>", "<d z=</a>>",
        "<e q=\"</a>\">", "\xC3\xA9", "<\xC3\xA9>", "</\xC3\xA9>", "\xEF\xBB\xBF", "<f \xEF\xBB\xBF g='1'>",
    };
    const size_t nPieces = sizeof(pieces) / sizeof(pieces[0]);
    uint32_t seed = 7;
    int nParsed = 0;
    for (int nRound = 0; nRound < 20000; ++nRound) {
        std::string text = "<update>";
        // Cycles through 1 to 40 pieces, so short documents, which have the best chance to parse,
        // keep coming.
        const int nCount = 1 + nRound % 40;
        for (int i = 0; i < nCount; ++i) {
            seed = seed * 1103515245u + 12345u;
            text += pieces[(seed >> 16) % nPieces];
        }
        // Closes the root in every third round, which mixes documents that can parse with
        // unfinished ones.
        if (nRound % 3 == 0) text += "</update>";
        TiXmlDocument document;
        document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
        const bool bParsed = !document.Error();
        const ListShape shape = MeasureListShape(text.data(), text.size());
        if (bParsed) {
            ++nParsed;
            ASSERT_TRUE(shape.bMeasured) << text;
            // Exact equality for documents that parse: too low a measure would let deep nesting
            // reach the parser, and too high a one would refuse a valid list.
            ASSERT_EQ(ParsedDepth(&document), shape.nMaxDepth) << text;
        } else if (shape.bMeasured) {
            // After an error the tree holds what was built up to that point, so the measure may be
            // higher but not lower. A document may go unmeasured only if the parser fails on it
            // too.
            ASSERT_LE(ParsedDepth(&document), shape.nMaxDepth) << text;
        }
    }
    std::printf("  %d of 20000 documents parsed\n", nParsed);
    // Makes sure the equality check above has really run; if hardly any document parsed, the test
    // would pass while proving little.
    EXPECT_GT(nParsed, 100);
}
