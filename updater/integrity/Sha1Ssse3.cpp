// Vector schedule with SSSE3 (two-operand vector and scalar instructions).
#define SHA1_TARGET __attribute__((target("ssse3")))
#define SHA1_BLOCKS_NAME Sha1BlocksSsse3
#include "Sha1ScheduledRounds.inc"
