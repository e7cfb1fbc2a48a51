// A PNG file's pixels through the Windows Imaging Component: its PNG decoder on a stream over the
// bytes, and its converter to RGBA of 8 bits a channel, not premultiplied (as libpng's RGBA).
#include <windows.h>
// The imaging component's interfaces; they need windows.h's types first.
#include <wincodec.h>

#include <memory>

#include "platform/images/png_header.h"
#include "platform/images/png_pixels.h"

namespace korvel::platform {
namespace {

struct Release {
  void operator()(IUnknown* held) const { held->Release(); }
};
template <class Interface>
using Held = std::unique_ptr<Interface, Release>;

template <class Interface>
Held<Interface> held(Interface* made) {
  return Held<Interface>(made);
}

// COM for this thread, for as long as the call needs it; a thread COM was set up on already in
// another mode still serves an in-process object.
class ComForThisCall {
 public:
  ComForThisCall() : result_(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComForThisCall() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  ComForThisCall(const ComForThisCall&) = delete;
  ComForThisCall& operator=(const ComForThisCall&) = delete;
  bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT result_;
};

}  // namespace

Result<PngPixels> png_pixels(std::string_view bytes, const PixelRoom& room) {
  if (!has_png_header(bytes)) return Error{"the bytes are not a PNG image"};
  const ComForThisCall com;
  if (!com.usable()) return Error{"the PNG image could not be read: COM could not be set up"};
  IWICImagingFactory* factory_made = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&factory_made)))) {
    return Error{"the PNG image could not be read: the system has no imaging component"};
  }
  const auto factory = held(factory_made);
  IWICStream* stream_made = nullptr;
  if (FAILED(factory->CreateStream(&stream_made))) return Error{"the PNG image is damaged"};
  const auto stream = held(stream_made);
  if (bytes.size() > MAXDWORD ||
      FAILED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                          static_cast<DWORD>(bytes.size())))) {
    return Error{"the PNG image is damaged"};
  }
  IWICBitmapDecoder* decoder_made = nullptr;
  if (FAILED(factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, &decoder_made))) {
    return Error{"the PNG image could not be read: the system has no PNG decoder"};
  }
  const auto decoder = held(decoder_made);
  if (FAILED(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand))) {
    return Error{"the PNG image is damaged"};
  }
  IWICBitmapFrameDecode* frame_made = nullptr;
  if (FAILED(decoder->GetFrame(0, &frame_made))) return Error{"the PNG image is damaged"};
  const auto frame = held(frame_made);
  UINT width = 0, height = 0;
  if (FAILED(frame->GetSize(&width, &height))) return Error{"the PNG image is damaged"};
  if (auto refused = room(width, height)) return Error{std::move(*refused)};
  IWICFormatConverter* converter_made = nullptr;
  if (FAILED(factory->CreateFormatConverter(&converter_made))) {
    return Error{"the PNG image is damaged"};
  }
  const auto converter = held(converter_made);
  if (FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppRGBA,
                                   WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom))) {
    return Error{"the PNG image is damaged"};
  }
  const std::uint64_t stride = std::uint64_t{width} * 4;
  PngPixels out{width, height, std::string(stride * height, '\0')};
  if (FAILED(converter->CopyPixels(nullptr, static_cast<UINT>(stride),
                                   static_cast<UINT>(out.rgba.size()),
                                   reinterpret_cast<BYTE*>(out.rgba.data())))) {
    return Error{"the PNG image is damaged"};
  }
  return out;
}

}  // namespace korvel::platform
