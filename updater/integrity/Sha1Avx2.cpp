// Vector schedule with AVX2 and the BMI rotates and and-not: three-operand
// forms save the copies that the two-operand forms need.
#define SHA1_TARGET __attribute__((target("avx2,bmi,bmi2")))
#define SHA1_BLOCKS_NAME Sha1BlocksAvx2
#include "Sha1ScheduledRounds.inc"
