#pragma once

#include <ios>
#include <streambuf>

namespace korvel::files {

// The stream reads or writes through `buffer` for as long as this lives; its own buffer is put
// back after.
class StreamBufferSwap {
 public:
  StreamBufferSwap(std::ios& stream, std::streambuf& buffer)
      : stream_(stream), saved_(stream.rdbuf(&buffer)) {}
  ~StreamBufferSwap() { stream_.rdbuf(saved_); }
  StreamBufferSwap(const StreamBufferSwap&) = delete;
  StreamBufferSwap& operator=(const StreamBufferSwap&) = delete;

 private:
  std::ios& stream_;
  std::streambuf* saved_;
};

}  // namespace korvel::files
