#pragma once
// Block loops whose speed is set by a dependency chain leave the memory system
// idle. Such a loop is handed its input in pieces of 2048 rows
// (block::kRunPiece), each scanned for NaN just before; asking for the rows one
// piece ahead while the chain runs lets that scan find them in the cache. A
// prefetch never faults, so reading past the end of the input is harmless.
#include <cstddef>

namespace tessaline::utils {

inline constexpr std::size_t kPrefetchRows = 2048;

// Asks for the row kPrefetchRows after *p (one cache line holds 8 rows;
// asking on every row costs one load slot and no branch).
inline void prefetch_ahead(const double* p) { __builtin_prefetch(p + kPrefetchRows); }

}  // namespace tessaline::utils
