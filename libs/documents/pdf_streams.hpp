// How much a PDF's compressed streams unpack to, counted before the PDF library is given the file:
// a few megabytes of PDF can hold a stream that inflates to gigabytes (of text, of zeros), which
// the library would decode for minutes. Counting stops as soon as the bound is passed, so a bomb
// costs at most the bound's worth of inflating and never holds what it inflates.
//
// Every "stream" keyword that ends a dictionary and is followed by an end of line starts a
// candidate: its bytes are inflated as a zlib stream (the FlateDecode filter) until the stream
// ends, the data is damaged or the file ends, and what comes out is counted; output that is
// itself a zlib stream (a filter chain of FlateDecode twice or more, up to four levels) is
// inflated again and counted too. Data that is no zlib stream (images, other filters) counts
// nothing. Pure: no state, no input or output.
#pragma once

#include <cstdint>
#include <span>

namespace tallyhand::documents {

// The most a PDF's streams may unpack to: 100 times the file's size, at most 256 MiB.
std::uint64_t pdf_inflation_bound(std::uint64_t file_size) noexcept;

// The bytes the streams inflate to, counted until the count passes `limit` (the answer is then
// above `limit`, by at most 64 KiB: one piece of inflated output); otherwise the exact count.
std::uint64_t inflated_stream_bytes(std::span<const std::uint8_t> pdf, std::uint64_t limit);

}  // namespace tallyhand::documents
