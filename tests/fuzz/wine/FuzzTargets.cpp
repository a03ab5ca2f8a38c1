/*
 * Gathers the target objects that the reader sources define into one table, built on the first
 * call and returned by reference from then on.
 */
#include "FuzzTarget.h"

extern const FuzzTarget g_listTarget, g_signatureTarget, g_journalTarget, g_manifestTarget, g_settingsTarget,
    g_urlTarget, g_offerTarget, g_thumbnailTarget, g_listKeysTarget, g_listKeyTarget, g_rollbackTarget;

const std::vector<FuzzTarget>& FuzzTargets()
{
    // The initializer list copies each target, tokens included, so the first call must come after
    // those globals are constructed, as it does from main on.
    static const std::vector<FuzzTarget> targets = { g_listTarget, g_signatureTarget, g_journalTarget, g_manifestTarget,
                                                     g_settingsTarget, g_urlTarget, g_offerTarget, g_thumbnailTarget,
                                                     g_listKeysTarget, g_listKeyTarget, g_rollbackTarget };
    return targets;
}
