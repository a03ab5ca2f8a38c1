/*
 * Compresses a buffer with liblzma once for each chosen variant and keeps the smallest result, and
 * decodes a stream piece by piece. VariantsFor fixes the order of the variants; CompressInTurn and
 * CompressAtOnce both run CompressWith on them and settle ties by that order, so they pick the
 * same bytes. For decoding, Start comes first, Feed hands over further input, and ReadSome does
 * the work for Read too, with m_bFinalInput deciding whether running out of input is a pause or
 * the end.
 */
#include "XzStream.h"
#include <system_error>
#include <thread>
#include <vector>

namespace {
// The smallest dictionary that holds the whole input: more costs the
// decoder memory and gains nothing.
uint32_t DictionaryFor(size_t nInput, uint32_t nMax)
{
    // Doubles from 4096, so an input of 5000 bytes gets 8192; the return caps the result at nMax.
    uint32_t nDictionary = LZMA_DICT_SIZE_MIN;
    while (nDictionary < nMax && nDictionary < nInput) nDictionary *= 2;
    return nDictionary < nMax ? nDictionary : nMax;
}

struct Variant {
    bool bX86;
    int nLiteralContext;    // -1: the preset's
    // Read only when nLiteralContext is not -1.
    int nPositionBits;
};

const uint32_t kStrongestPreset = 9 | LZMA_PRESET_EXTREME;
const uint32_t kQuickPreset = 1;

bool CompressWith(const std::string& in, uint32_t nMaxDictionary, const Variant& variant, std::string& out,
                  uint32_t nPreset = kStrongestPreset)
{
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, nPreset)) return false;
    options.dict_size = DictionaryFor(in.size(), nMaxDictionary);
    if (variant.nLiteralContext >= 0) {
        options.lc = static_cast<uint32_t>(variant.nLiteralContext);
        options.lp = 0;
        options.pb = static_cast<uint32_t>(variant.nPositionBits);
    }
    const bool bX86 = variant.bX86;
    lzma_filter filters[3];
    int n = 0;
    // The branch filter has to precede LZMA2, which liblzma accepts only as the last filter; three
    // slots hold the longest chain and its terminator.
    if (bX86) filters[n++] = { LZMA_FILTER_X86, nullptr };
    filters[n++] = { LZMA_FILTER_LZMA2, &options };
    filters[n] = { LZMA_VLI_UNKNOWN, nullptr };

    // Room for the worst case, so that incompressible input still fits; cut to the bytes written
    // afterwards.
    out.resize(lzma_stream_buffer_bound(in.size()));
    size_t nOut = 0;
    const lzma_ret nResult = lzma_stream_buffer_encode(filters, LZMA_CHECK_CRC32, nullptr,
        reinterpret_cast<const uint8_t*>(in.data()), in.size(), reinterpret_cast<uint8_t*>(&out[0]), &nOut, out.size());
    if (nResult != LZMA_OK) return false;
    out.resize(nOut);
    return true;
}

std::vector<Variant> VariantsFor(bool bTryX86, bool bTryPlainLiterals)
{
    std::vector<Variant> variants = { { false, -1, 0 } };
    if (bTryX86) variants.push_back({ true, -1, 0 });
    if (bTryPlainLiterals) {
        variants.push_back({ false, 0, 0 });
        variants.push_back({ false, 1, 0 });
    }
    return variants;
}

// One after another, holding the best so far and one candidate.
bool CompressInTurn(const std::string& in, uint32_t nMaxDictionary, const std::vector<Variant>& variants,
                    std::string& out)
{
    bool bHave = false;
    for (const Variant& variant : variants) {
        std::string candidate;
        if (!CompressWith(in, nMaxDictionary, variant, candidate)) return false;
        // The swap leaves the loser in candidate, which is freed before the next variant runs.
        if (!bHave || candidate.size() < out.size()) out.swap(candidate);
        bHave = true;
    }
    return true;
}

// All at once, each on a thread (the first on this one); false when any
// failed.
bool CompressAtOnce(const std::string& in, uint32_t nMaxDictionary, const std::vector<Variant>& variants,
                    std::string& out)
{
    std::vector<std::string> candidates(variants.size());
    // Not vector<bool>: its elements share bytes, and threads setting neighbouring ones would
    // race.
    std::vector<char> done(variants.size(), 0);
    auto compressOne = [&](size_t i) {
        // An exception that left a thread's function would end the process.
        try {
            done[i] = CompressWith(in, nMaxDictionary, variants[i], candidates[i]) ? 1 : 0;
        } catch (...) {
            done[i] = 0;   // out of memory on a helper thread
        }
    };
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < variants.size(); ++i) {
        try {
            helpers.emplace_back(compressOne, i);
        } catch (const std::system_error&) {
            break;   // the rest are compressed on this thread below
        }
    }
    // The helpers took variants 1 to helpers.size(). If the second of three threads fails to
    // start, one helper has variant 1, and 2 and 3 run here before 0.
    for (size_t i = helpers.size() + 1; i < variants.size(); ++i) compressOne(i);
    compressOne(0);
    // The helpers write to this function's locals, so all are joined before any result is read or
    // any return is taken.
    for (std::thread& helper : helpers) helper.join();
    for (char bDone : done) {
        if (!bDone) return false;
    }
    // The first of equally small variants wins, as in turn.
    size_t nBest = 0;
    for (size_t i = 1; i < candidates.size(); ++i) {
        if (candidates[i].size() < candidates[nBest].size()) nBest = i;
    }
    out.swap(candidates[nBest]);
    return true;
}
}

int XzVariantCount(bool bTryX86, bool bTryPlainLiterals)
{
    return static_cast<int>(VariantsFor(bTryX86, bTryPlainLiterals).size());
}

uint64_t XzCompressMemory(size_t nInput, uint32_t nMaxDictionary)
{
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, kStrongestPreset)) return 0;
    options.dict_size = DictionaryFor(nInput, nMaxDictionary);
    // The branch filter costs next to nothing beside the encoder.
    const lzma_filter filters[2] = { { LZMA_FILTER_LZMA2, &options }, { LZMA_VLI_UNKNOWN, nullptr } };
    const uint64_t nEncoder = lzma_raw_encoder_memusage(filters);
    if (nEncoder == UINT64_MAX) return 0;
    return nEncoder + lzma_stream_buffer_bound(nInput);
}

size_t XzQuickCompressedSize(const std::string& in)
{
    std::string out;
    if (!CompressWith(in, 1U << 20, { false, -1, 0 }, out, kQuickPreset)) return 0;
    return out.size();
}

bool XzCompress(const std::string& in, uint32_t nMaxDictionary, bool bTryX86, bool bTryPlainLiterals, std::string& out,
                bool bParallel)
{
    // The first of equally small variants wins, so the choice is stable.
    const std::vector<Variant> variants = VariantsFor(bTryX86, bTryPlainLiterals);
    if (bParallel && variants.size() > 1) return CompressAtOnce(in, nMaxDictionary, variants, out);
    return CompressInTurn(in, nMaxDictionary, variants, out);
}

bool CXzDecoder::Start(const uint8_t* pData, size_t nSize, uint64_t nMemoryLimit)
{
    m_nLast = lzma_stream_decoder(&m_stream, nMemoryLimit, 0);
    if (m_nLast != LZMA_OK) return false;
    m_stream.next_in = pData;
    m_stream.avail_in = nSize;
    m_bEnded = false;
    // The bytes given here count as the whole stream. A caller with input in pieces has to feed
    // the first one before reading, which clears this.
    m_bFinalInput = true;
    return true;
}

void CXzDecoder::Feed(const uint8_t* pData, size_t nSize)
{
    // Replaces the input rather than adding to it, so bytes not yet decoded would be lost.
    m_stream.next_in = pData;
    m_stream.avail_in = nSize;
    // An empty feed marks the end of the input.
    m_bFinalInput = nSize == 0;
}

bool CXzDecoder::ReadSome(void* pBuffer, size_t nSize, size_t& nRead)
{
    m_stream.next_out = static_cast<uint8_t*>(pBuffer);
    m_stream.avail_out = nSize;
    while (m_stream.avail_out > 0 && !m_bEnded) {
        // Succeeds with a short nRead while more input may come; NeedsInput tells this pause from
        // the stream's end.
        if (m_stream.avail_in == 0 && !m_bFinalInput) break;
        // With LZMA_FINISH a truncated stream ends in LZMA_BUF_ERROR once no progress is possible,
        // so the loop fails instead of spinning.
        m_nLast = lzma_code(&m_stream, m_bFinalInput ? LZMA_FINISH : LZMA_RUN);
        if (m_nLast == LZMA_STREAM_END) m_bEnded = true;
        else if (m_nLast != LZMA_OK) return false;
    }
    nRead = nSize - m_stream.avail_out;
    return true;
}

bool CXzDecoder::Read(void* pBuffer, size_t nSize)
{
    size_t nRead = 0;
    return ReadSome(pBuffer, nSize, nRead) && nRead == nSize;
}
