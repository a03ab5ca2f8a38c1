// Block functions of the SHA-1 engines; each processes whole 64-byte blocks.
#pragma once
#include <cstddef>
#include <cstdint>

void Sha1BlocksPortable(uint32_t state[5], const uint8_t* pBlocks, size_t nBlocks);
void Sha1BlocksSsse3(uint32_t state[5], const uint8_t* pBlocks, size_t nBlocks);
void Sha1BlocksAvx2(uint32_t state[5], const uint8_t* pBlocks, size_t nBlocks);
void Sha1BlocksShaNi(uint32_t state[5], const uint8_t* pBlocks, size_t nBlocks);
