// How CTransparentStatic turns a static control's style into text flags.
#include "TransparentStatic.h"
#include <gtest/gtest.h>

TEST(TransparentStatic, StyleGivesTheFlagsOfAStaticControl)
{
    struct Case { DWORD dwStyle; UINT nFlags; } cases[] = {
        { SS_LEFT, DT_WORDBREAK },
        { SS_CENTER, DT_CENTER | DT_WORDBREAK },
        { SS_RIGHT, DT_RIGHT | DT_WORDBREAK },
        { SS_RIGHT | SS_CENTER, DT_RIGHT | DT_WORDBREAK },        // 0x3 is a type value; the right bit wins
        { SS_CENTERIMAGE, DT_VCENTER | DT_WORDBREAK },             // a title too wide for one line wraps
        { SS_NOPREFIX, DT_NOPREFIX | DT_WORDBREAK },
        { SS_ENDELLIPSIS, DT_END_ELLIPSIS },
        { SS_PATHELLIPSIS, DT_PATH_ELLIPSIS },
        { SS_WORDELLIPSIS, DT_WORD_ELLIPSIS },                     // 0xC000 is a value, not two bits
        { SS_LEFTNOWORDWRAP, 0 },
        { SS_SIMPLE, DT_RIGHT },                                   // 0xB carries the right bit too
        { SS_CENTERIMAGE | SS_NOPREFIX | SS_CENTER, DT_CENTER | DT_VCENTER | DT_WORDBREAK | DT_NOPREFIX },
        { WS_CHILD | WS_VISIBLE | WS_GROUP | SS_NOTIFY, DT_WORDBREAK },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.nFlags, CTransparentStatic::TextFlagsForStyle(c.dwStyle)) << std::hex << "style 0x" << c.dwStyle;
    }
}
