// Streams of the .xz format (liblzma): whole buffers compressed for the
// publisher, and an owning decoder that hands out exactly the bytes asked
// for.
#pragma once
#include <lzma.h>
#include <cstddef>
#include <cstdint>
#include <string>

// Compresses in with LZMA2 at the strongest preset, the dictionary held to
// nMaxDictionary (and to what the input needs), and keeps the smallest of
// the variants asked for: with bTryX86 also with the x86 branch filter
// before it; with bTryPlainLiterals also without the literal and position
// contexts (which suit the differ's streams, mostly zeros and new bytes).
// The same input always gives the same bytes. False when liblzma fails
// (memory). With bParallel the variants are compressed at once, each on a
// thread of its own (XzCompressMemory says what that costs).
bool XzCompress(const std::string& in, uint32_t nMaxDictionary, bool bTryX86, bool bTryPlainLiterals, std::string& out,
                bool bParallel = false);

// How many variants XzCompress tries with these flags.
int XzVariantCount(bool bTryX86, bool bTryPlainLiterals);

// What one variant of XzCompress of nInput bytes holds at its peak: the
// encoder's memory and the output buffer. 0 when liblzma cannot tell.
uint64_t XzCompressMemory(size_t nInput, uint32_t nMaxDictionary);

// The size of in compressed at a fast preset: an estimate, far cheaper than
// XzCompress, of whether compressing pays at all. 0 when liblzma fails.
size_t XzQuickCompressedSize(const std::string& in);

class CXzDecoder {
public:
    CXzDecoder() = default;
    ~CXzDecoder() { lzma_end(&m_stream); }
    CXzDecoder(const CXzDecoder&) = delete;
    CXzDecoder& operator=(const CXzDecoder&) = delete;

    // One .xz stream in the nSize bytes at pData (kept by the caller); a
    // stream that needs more than nMemoryLimit to decode fails.
    bool Start(const uint8_t* pData, size_t nSize, uint64_t nMemoryLimit);
    // Exactly nSize decoded bytes; false when the stream is corrupt, ends
    // earlier or needs more memory than allowed. A stream that ends exactly
    // there reads as ended: IsEnded.
    bool Read(void* pBuffer, size_t nSize);
    // Up to nSize bytes into nRead; false as above. nRead below nSize only
    // at the stream's end.
    bool ReadSome(void* pBuffer, size_t nSize, size_t& nRead);
    // Feeds more compressed input (the previous input used up).
    void Feed(const uint8_t* pData, size_t nSize);
    bool NeedsInput() const { return m_stream.avail_in == 0 && !m_bEnded; }
    bool IsEnded() const { return m_bEnded; }
    // liblzma's last answer, for the log.
    lzma_ret GetLastResult() const { return m_nLast; }

private:
    lzma_stream m_stream = LZMA_STREAM_INIT;
    lzma_ret m_nLast = LZMA_OK;
    bool m_bEnded = false;
    bool m_bFinalInput = true;
};
