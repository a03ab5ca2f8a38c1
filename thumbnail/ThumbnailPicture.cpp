#include "ThumbnailPicture.h"
#include <memory>
#include <new>
#include <utility>
#include "Shapeloom.h"

namespace {

class CBitmapHandle {
public:
    explicit CBitmapHandle(HBITMAP hBitmap = nullptr) : m_hBitmap(hBitmap) {}
    ~CBitmapHandle() { if (m_hBitmap) DeleteObject(m_hBitmap); }
    CBitmapHandle(const CBitmapHandle&) = delete;
    CBitmapHandle& operator=(const CBitmapHandle&) = delete;
    HBITMAP Get() const { return m_hBitmap; }
    HBITMAP Detach() { return std::exchange(m_hBitmap, nullptr); }
    explicit operator bool() const { return m_hBitmap != nullptr; }

private:
    HBITMAP m_hBitmap;
};

class CMemoryDC {
public:
    CMemoryDC() : m_hDC(CreateCompatibleDC(nullptr)) {}
    ~CMemoryDC() { if (m_hDC) DeleteDC(m_hDC); }
    CMemoryDC(const CMemoryDC&) = delete;
    CMemoryDC& operator=(const CMemoryDC&) = delete;
    operator HDC() const { return m_hDC; }

private:
    HDC m_hDC;
};

// The renderer's picture is as large as the document. Only one lives at a
// time, from the rendering until it is scaled and gone, so that the shell
// asking for many thumbnails at once needs the memory of one picture, not of
// all of them.
SRWLOCK g_renderLock = SRWLOCK_INIT;

class CRenderTurn {
public:
    CRenderTurn() { AcquireSRWLockExclusive(&g_renderLock); }
    ~CRenderTurn() { ReleaseSRWLockExclusive(&g_renderLock); }
    CRenderTurn(const CRenderTurn&) = delete;
    CRenderTurn& operator=(const CRenderTurn&) = delete;
};

BITMAPINFO ThirtyTwoBitInfo(LONG nWidth, LONG nHeight)
{
    BITMAPINFO bmi = {};
    bmi.bmiHeader.biSize = sizeof(bmi.bmiHeader);
    bmi.bmiHeader.biWidth = nWidth;
    bmi.bmiHeader.biHeight = nHeight;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    return bmi;
}

// Sums of the source pixels that fall into each thumbnail pixel of one row:
// plain, and weighted by each pixel's alpha for pictures whose colours are
// not premultiplied (a colour above its alpha shows that), where the colour
// of a clear pixel must not bleed into its neighbours.
struct PixelSum {
    ULONGLONG nBlue = 0, nGreen = 0, nRed = 0, nAlpha = 0;
    ULONGLONG nWeightedBlue = 0, nWeightedGreen = 0, nWeightedRed = 0;
    bool bStraight = false;
};

// Shrinks the picture with a box filter: every thumbnail pixel is the mean of
// the block of picture pixels it covers, so every picture pixel counts and a
// thin line shows as a lighter line rather than vanishing. The picture is read
// a block of rows at a time, never copied whole.
class CBoxScaler {
public:
    CBoxScaler(HBITMAP hPicture, const BITMAP& bm, SIZE sizeThumb)
        : m_hPicture(hPicture), m_sizePicture{bm.bmWidth, bm.bmHeight}, m_sizeThumb(sizeThumb),
          m_bMayHaveAlpha(bm.bmBitsPixel == 32)
    {
    }

    HRESULT Run(HBITMAP* phThumb, bool* pbHasAlpha)
    {
        BITMAPINFO bmiThumb = ThirtyTwoBitInfo(m_sizeThumb.cx, -m_sizeThumb.cy);
        void* pvBits = nullptr;
        CBitmapHandle thumb(CreateDIBSection(nullptr, &bmiThumb, DIB_RGB_COLORS, &pvBits, nullptr, 0));
        if (!thumb || !pvBits) return E_OUTOFMEMORY;
        BYTE* pThumb = static_cast<BYTE*>(pvBits);
        // The tallest block of picture rows that one thumbnail row covers.
        LONG nBandRows = (m_sizePicture.cy + m_sizeThumb.cy - 1) / m_sizeThumb.cy;
        m_pSums.reset(new (std::nothrow) PixelSum[m_sizeThumb.cx]);
        m_pColumnEnds.reset(new (std::nothrow) LONG[m_sizeThumb.cx]);
        m_pBand.reset(new (std::nothrow) BYTE[static_cast<size_t>(m_sizePicture.cx) * 4 * nBandRows]);
        if (!m_pSums || !m_pColumnEnds || !m_pBand) return E_OUTOFMEMORY;
        for (LONG x = 0; x < m_sizeThumb.cx; ++x) m_pColumnEnds[x] = BlockEnd(x, m_sizePicture.cx, m_sizeThumb.cx);
        CMemoryDC dc;
        if (!dc) return E_OUTOFMEMORY;
        for (LONG y = 0; y < m_sizeThumb.cy; ++y) {
            LONG nTop = BlockEnd(y - 1, m_sizePicture.cy, m_sizeThumb.cy);
            LONG nBottom = BlockEnd(y, m_sizePicture.cy, m_sizeThumb.cy);
            HRESULT hr = SumRows(dc, nTop, nBottom);
            if (FAILED(hr)) return hr;
            WriteRow(nBottom - nTop, pThumb + static_cast<size_t>(y) * m_sizeThumb.cx * 4);
        }
        *pbHasAlpha = m_bMayHaveAlpha && m_bSomeAlphaNotZero && m_bSomeAlphaNotOpaque;
        if (!*pbHasAlpha) MakeOpaque(pThumb);
        *phThumb = thumb.Detach();
        return S_OK;
    }

private:
    // Where the block of thumbnail pixel n ends among nPicture picture pixels.
    static LONG BlockEnd(LONG n, LONG nPicture, LONG nThumb)
    {
        return static_cast<LONG>(static_cast<ULONGLONG>(n + 1) * nPicture / nThumb);
    }

    // Adds picture rows [nTop, nBottom) into the sums of the thumbnail's row.
    HRESULT SumRows(HDC hDC, LONG nTop, LONG nBottom)
    {
        LONG nRows = nBottom - nTop;
        size_t cbRow = static_cast<size_t>(m_sizePicture.cx) * 4;
        // Rows are counted from the bottom in a bottom-up read.
        BITMAPINFO bmi = ThirtyTwoBitInfo(m_sizePicture.cx, m_sizePicture.cy);
        if (GetDIBits(hDC, m_hPicture, static_cast<UINT>(m_sizePicture.cy - nBottom), static_cast<UINT>(nRows),
                      m_pBand.get(), &bmi, DIB_RGB_COLORS) != nRows)
            return E_FAIL;
        for (LONG nColumn = 0; nColumn < m_sizeThumb.cx; ++nColumn) m_pSums[nColumn] = PixelSum();
        for (LONG nRow = 0; nRow < nRows; ++nRow) {
            const BYTE* p = m_pBand.get() + cbRow * nRow;
            LONG x = 0;
            for (LONG nColumn = 0; nColumn < m_sizeThumb.cx; ++nColumn) {
                PixelSum& sum = m_pSums[nColumn];
                for (; x < m_pColumnEnds[nColumn]; ++x, p += 4) {
                    sum.nBlue += p[0];
                    sum.nGreen += p[1];
                    sum.nRed += p[2];
                    sum.nAlpha += p[3];
                    sum.nWeightedBlue += static_cast<ULONGLONG>(p[0]) * p[3];
                    sum.nWeightedGreen += static_cast<ULONGLONG>(p[1]) * p[3];
                    sum.nWeightedRed += static_cast<ULONGLONG>(p[2]) * p[3];
                    sum.bStraight |= p[0] > p[3] || p[1] > p[3] || p[2] > p[3];
                    m_bSomeAlphaNotZero |= p[3] != 0;
                    m_bSomeAlphaNotOpaque |= p[3] != 255;
                }
            }
        }
        return S_OK;
    }

    void WriteRow(LONG nRows, BYTE* pOut) const
    {
        LONG nLeft = 0;
        for (LONG nColumn = 0; nColumn < m_sizeThumb.cx; ++nColumn, pOut += 4) {
            ULONGLONG nCount = static_cast<ULONGLONG>(m_pColumnEnds[nColumn] - nLeft) * nRows;
            nLeft = m_pColumnEnds[nColumn];
            const PixelSum& sum = m_pSums[nColumn];
            pOut[3] = static_cast<BYTE>((sum.nAlpha + nCount / 2) / nCount);
            if (m_bMayHaveAlpha && sum.bStraight && sum.nAlpha) {
                pOut[0] = static_cast<BYTE>((sum.nWeightedBlue + sum.nAlpha / 2) / sum.nAlpha);
                pOut[1] = static_cast<BYTE>((sum.nWeightedGreen + sum.nAlpha / 2) / sum.nAlpha);
                pOut[2] = static_cast<BYTE>((sum.nWeightedRed + sum.nAlpha / 2) / sum.nAlpha);
                continue;
            }
            pOut[0] = static_cast<BYTE>((sum.nBlue + nCount / 2) / nCount);
            pOut[1] = static_cast<BYTE>((sum.nGreen + nCount / 2) / nCount);
            pOut[2] = static_cast<BYTE>((sum.nRed + nCount / 2) / nCount);
        }
    }

    // A picture without transparency says so: every pixel fully opaque.
    void MakeOpaque(BYTE* pThumb) const
    {
        size_t nPixels = static_cast<size_t>(m_sizeThumb.cx) * m_sizeThumb.cy;
        for (size_t i = 0; i < nPixels; ++i) pThumb[i * 4 + 3] = 255;
    }

    HBITMAP m_hPicture;
    SIZE m_sizePicture;
    SIZE m_sizeThumb;
    bool m_bMayHaveAlpha;
    bool m_bSomeAlphaNotZero = false;
    bool m_bSomeAlphaNotOpaque = false;
    std::unique_ptr<PixelSum[]> m_pSums;     // per thumbnail column
    std::unique_ptr<LONG[]> m_pColumnEnds;   // where each column's block ends
    std::unique_ptr<BYTE[]> m_pBand;         // the rows of one block
};

} // namespace

SIZE FitThumbnail(SIZE sizePicture, SIZE sizeBox)
{
    if (sizePicture.cx <= sizeBox.cx && sizePicture.cy <= sizeBox.cy) return sizePicture;
    ULONGLONG nWidth = static_cast<ULONGLONG>(sizePicture.cx), nHeight = static_cast<ULONGLONG>(sizePicture.cy);
    SIZE size = {};
    // The side that meets its bound first decides the scale.
    if (nWidth * static_cast<ULONGLONG>(sizeBox.cy) >= nHeight * static_cast<ULONGLONG>(sizeBox.cx)) {
        size.cx = sizeBox.cx;
        size.cy = static_cast<LONG>((nHeight * sizeBox.cx + nWidth / 2) / nWidth);
    } else {
        size.cy = sizeBox.cy;
        size.cx = static_cast<LONG>((nWidth * sizeBox.cy + nHeight / 2) / nHeight);
    }
    if (size.cx < 1) size.cx = 1;
    if (size.cy < 1) size.cy = 1;
    return size;
}

HRESULT MakeThumbnail(const wchar_t* pszPath, SIZE sizeBox, HBITMAP* phBitmap, bool* pbHasAlpha)
{
    *phBitmap = nullptr;
    *pbHasAlpha = false;
    if (sizeBox.cx <= 0 || sizeBox.cy <= 0) return E_INVALIDARG;
    CRenderTurn turn;
    CBitmapHandle picture(GetPreviewBitmapFromFile(pszPath));
    if (!picture) return E_FAIL;
    BITMAP bm = {};
    if (!GetObjectW(picture.Get(), sizeof(bm), &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) return E_FAIL;
    if (static_cast<ULONGLONG>(bm.bmWidth) * static_cast<ULONGLONG>(bm.bmHeight) > kMaxPicturePixels) return E_FAIL;
    CBoxScaler scaler(picture.Get(), bm, FitThumbnail(SIZE{bm.bmWidth, bm.bmHeight}, sizeBox));
    return scaler.Run(phBitmap, pbHasAlpha);
}
