// The asset table's streams in a build with Brotli (the Linux build): one Brotli stream a file.
#include <brotli/decode.h>

#include "app/context/asset_table.h"

namespace korvel::app {

std::optional<std::string> brotli_decompress(std::string_view stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(stream.size());
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t available_in = stream.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = 0;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, nullptr,
                                           nullptr);
    std::size_t size = 0;
    const std::uint8_t* piece = BrotliDecoderTakeOutput(state, &size);
    out.append(reinterpret_cast<const char*>(piece), size);
  }
  BrotliDecoderDestroyInstance(state);
  // A stream cut short asks for more input that never comes.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::optional<std::string> asset_content(std::string_view stream) {
  return brotli_decompress(stream);
}

}  // namespace korvel::app
