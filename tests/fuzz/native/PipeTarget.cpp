// The service pipe's reader: any bytes as one pipe message. A message read
// is written back to the same bytes, and its texts are checked as a client
// and the service read them.
#include "PipeMessage.h"
#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    PipeMessage message;
    if (ReadPipeMessage(pData, nSize, message) != PipeRead::Complete) return 0;
    const std::vector<uint8_t> written = WritePipeMessage(message);
    if (written.size() != nSize || !std::equal(written.begin(), written.end(), pData)) abort();
    PipeRefusalCode nRefusal = RefusedMalformed;
    if (AcceptPipeRequest(message, nRefusal) && !message.payload.empty()) abort();
    int nFile = 0, nTotal = 0;
    std::u16string text;
    if (ReadPipeProgress(message, nFile, nTotal, text) && (nFile > 100 || nTotal > 100)) abort();
    if (ReadPipeAnswer(message, text)) {
        for (char16_t u : text)
            if (u < 0x20 && u != u'\n') abort();
    }
    return 0;
}
