// JPEG through libjpeg-turbo. libjpeg reports fatal errors through a callback that
// must not return, so each entry point sets a jump target first; the functions that
// do keep only plain locals alive across the library calls.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <cmath>

#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/imagecodec/ImageCodec.h"

namespace imagecodec::detail {
namespace {

struct JpegErrorManager
{
    jpeg_error_mgr base;
    jmp_buf jump;
    int code = 0;
    char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void OnJpegError(j_common_ptr info)
{
    auto* manager = reinterpret_cast<JpegErrorManager*>(info->err);
    manager->code = manager->base.msg_code;
    (*info->err->format_message)(info, manager->message);
    std::longjmp(manager->jump, 1);
}

void OnJpegMessage(j_common_ptr info, int level)
{
    // Damaged data is only a warning to libjpeg, which goes on and fills what it could
    // not decode with grey (a file that ends early, a scan cut short before its end
    // marker, a bad code in the middle). We count each as a damaged file instead of
    // handing out invented rows. The few warnings about harmless header quirks pass.
    if (level >= 0)
        return;
    switch (info->err->msg_code) {
    case JWRN_JFIF_MAJOR:    // a newer JFIF revision number
    case JWRN_ADOBE_XFORM:   // an unknown Adobe colour transform code
    case JWRN_TOO_MUCH_DATA: // our own call, never the file's fault
        return;
    default:
        OnJpegError(info);
    }
}

void InstallErrorManager(JpegErrorManager& manager)
{
    jpeg_std_error(&manager.base);
    manager.base.error_exit = OnJpegError;
    manager.base.emit_message = OnJpegMessage;
    manager.base.output_message = [](j_common_ptr) {};
}

class JpegDecoder final : public ImageDecoder
{
public:
    explicit JpegDecoder(const std::string& path) : path_(path) {}

    ~JpegDecoder() override
    {
        if (created_)
            jpeg_destroy_decompress(&info_);
        if (file_)
            std::fclose(file_);
    }

    void Open()
    {
        file_ = std::fopen(path_.c_str(), "rb");
        if (!file_) {
            const int error = errno;
            throw CodecError(Failure::OpenFailed, error, path_ + ": " + std::strerror(error));
        }
        if (!OpenHeader())
            throw CodecError(Failure::Corrupt, errors_.code, path_ + ": " + errors_.message);
    }

    const ImageInfo& Info() const override { return header_; }

    // A baseline JPEG is one entropy-coded stream: its rows decode one after another.
    void ReadRows(const RowSink& sink, const ParallelFor&) override
    {
        if (header_.channels != 3)
            throw CodecError(Failure::Corrupt, -1, path_ + ": only RGB JPEG files can be decoded");
        rowBuffer_.resize(static_cast<size_t>(header_.width) * 3);
        if (!DecodeRows(sink))
            throw CodecError(Failure::Corrupt, errors_.code, path_ + ": " + errors_.message);
    }

    // Straight into the caller's rows, several a call: libjpeg then upsamples and
    // converts into them with no copy. The same pixels as ReadRows.
    void ReadRowsInto(uint8_t* first, size_t strideBytes, const RowsDone& done) override
    {
        if (header_.channels != 3)
            throw CodecError(Failure::Corrupt, -1, path_ + ": only RGB JPEG files can be decoded");
        if (!DecodeRowsInto(first, strideBytes, done))
            throw CodecError(Failure::Corrupt, errors_.code, path_ + ": " + errors_.message);
    }

private:
    bool OpenHeader()
    {
        InstallErrorManager(errors_);
        info_.err = &errors_.base;
        if (setjmp(errors_.jump))
            return false;
        jpeg_create_decompress(&info_);
        created_ = true;
        jpeg_stdio_src(&info_, file_);
        jpeg_save_markers(&info_, JPEG_APP0 + 2, 0xFFFF);
        jpeg_read_header(&info_, TRUE);

        header_.container = Container::Jpeg;
        header_.width = static_cast<int>(info_.image_width);
        header_.height = static_cast<int>(info_.image_height);
        header_.channels = info_.num_components;
        header_.bitsPerSample = info_.data_precision;
        switch (info_.jpeg_color_space) {
        case JCS_GRAYSCALE: header_.format = PixelFormat::Gray8; break;
        case JCS_YCbCr:
        case JCS_RGB: header_.format = PixelFormat::Rgb24; break;
        case JCS_CMYK:
        case JCS_YCCK: header_.format = PixelFormat::Cmyk32; break;
        default: header_.format = PixelFormat::Other; break;
        }
        if (info_.saw_JFIF_marker && info_.X_density > 0 && info_.Y_density > 0) {
            if (info_.density_unit == 1) {
                header_.resolutionX = info_.X_density;
                header_.resolutionY = info_.Y_density;
            } else if (info_.density_unit == 2) {
                header_.resolutionX = info_.X_density * 2.54;
                header_.resolutionY = info_.Y_density * 2.54;
            }
        }
        JOCTET* icc = nullptr;
        unsigned int iccSize = 0;
        if (jpeg_read_icc_profile(&info_, &icc, &iccSize) && icc) {
            header_.iccProfile.assign(icc, icc + iccSize);
            std::free(icc);
        }
        return true;
    }

    bool DecodeRows(const RowSink& sink)
    {
        if (setjmp(errors_.jump))
            return false;
        info_.out_color_space = JCS_RGB;
        jpeg_start_decompress(&info_);
        JSAMPROW row = rowBuffer_.data();
        while (info_.output_scanline < info_.output_height) {
            const int y = static_cast<int>(info_.output_scanline);
            if (jpeg_read_scanlines(&info_, &row, 1) != 1)
                return false;
            sink(y, row);
        }
        jpeg_finish_decompress(&info_);
        return true;
    }

    // `done` may throw: it is called between library calls only, never from inside one.
    bool DecodeRowsInto(uint8_t* first, size_t strideBytes, const RowsDone& done)
    {
        if (setjmp(errors_.jump))
            return false;
        info_.out_color_space = JCS_RGB;
        jpeg_start_decompress(&info_);
        constexpr int kBand = 16;
        JSAMPROW rows[kBand];
        while (info_.output_scanline < info_.output_height) {
            const JDIMENSION y = info_.output_scanline;
            const JDIMENSION count = std::min<JDIMENSION>(kBand, info_.output_height - y);
            for (JDIMENSION i = 0; i < count; ++i)
                rows[i] = first + size_t(y + i) * strideBytes;
            if (jpeg_read_scanlines(&info_, rows, count) == 0)
                return false;
            done(static_cast<int>(info_.output_scanline));
        }
        jpeg_finish_decompress(&info_);
        return true;
    }

    std::string path_;
    FILE* file_ = nullptr;
    jpeg_decompress_struct info_ {};
    JpegErrorManager errors_;
    bool created_ = false;
    ImageInfo header_;
    std::vector<uint8_t> rowBuffer_;
};

class JpegEncoder final : public ImageEncoder
{
public:
    explicit JpegEncoder(const EncodeSettings& settings) : settings_(settings) {}

    ~JpegEncoder() override
    {
        if (created_)
            jpeg_destroy_compress(&info_);
    }

    void Start()
    {
        if (!StartCompress())
            throw CodecError(Failure::EncodeFailed, errors_.code, errors_.message);
    }

    void WriteRows(const void* rows, int count, size_t strideBytes) override
    {
        if (!WriteScanlines(static_cast<const uint8_t*>(rows), count, strideBytes))
            throw CodecError(Failure::EncodeFailed, errors_.code, errors_.message);
    }

    std::vector<uint8_t> Finish() override
    {
        if (info_.next_scanline != info_.image_height)
            throw CodecError(Failure::FinishFailed, -1, "not every row was written");
        if (!FinishCompress())
            throw CodecError(Failure::FinishFailed, errors_.code, errors_.message);
        return output_.Bytes();
    }

private:
    bool StartCompress()
    {
        InstallErrorManager(errors_);
        info_.err = &errors_.base;
        if (setjmp(errors_.jump))
            return false;
        jpeg_create_compress(&info_);
        created_ = true;
        output_.Install(info_);
        info_.image_width = static_cast<JDIMENSION>(settings_.width);
        info_.image_height = static_cast<JDIMENSION>(settings_.height);
        info_.input_components = 3;
        info_.in_color_space = JCS_RGB;
        jpeg_set_defaults(&info_);
        const float quality = std::min(1.0f, std::max(0.0f, settings_.jpegQuality));
        jpeg_set_quality(&info_, std::max(1, static_cast<int>(std::lround(quality * 100.0f))), TRUE);
        info_.write_JFIF_header = TRUE;
        info_.density_unit = 1;
        info_.X_density = static_cast<UINT16>(std::lround(settings_.resolutionX));
        info_.Y_density = static_cast<UINT16>(std::lround(settings_.resolutionY));
        jpeg_start_compress(&info_, TRUE);
        if (!settings_.iccProfile.empty())
            jpeg_write_icc_profile(&info_, settings_.iccProfile.data(),
                                   static_cast<unsigned int>(settings_.iccProfile.size()));
        return true;
    }

    // Several rows a call (the same file as one at a time, with less work per row).
    bool WriteScanlines(const uint8_t* rows, int count, size_t strideBytes)
    {
        if (setjmp(errors_.jump))
            return false;
        constexpr int kBand = 16;
        JSAMPROW band[kBand];
        for (int i = 0; i < count;) {
            if (info_.next_scanline >= info_.image_height)
                return false;
            const int n = std::min({kBand, count - i, static_cast<int>(info_.image_height - info_.next_scanline)});
            for (int r = 0; r < n; ++r)
                band[r] = const_cast<JSAMPROW>(rows + static_cast<size_t>(i + r) * strideBytes);
            const JDIMENSION taken = jpeg_write_scanlines(&info_, band, static_cast<JDIMENSION>(n));
            if (taken == 0)
                return false;
            i += static_cast<int>(taken);
        }
        return true;
    }

    bool FinishCompress()
    {
        if (setjmp(errors_.jump))
            return false;
        jpeg_finish_compress(&info_);
        return true;
    }

    EncodeSettings settings_;
    jpeg_compress_struct info_ {};
    JpegErrorManager errors_;
    bool created_ = false;
    // The compressed bytes, in memory we own: libjpeg's own memory destination moves
    // its buffer as it grows and tells the caller only when the compression ends, so
    // an encoder given up halfway (a stopped batch) could not free it.
    struct Output
    {
        jpeg_destination_mgr manager{};
        unsigned char* data = nullptr; // malloc'd; grown by realloc (no filling)
        size_t size = 0;               // the bytes written, once the compression ends

        Output() = default;
        Output(const Output&) = delete;
        Output& operator=(const Output&) = delete;
        ~Output() { std::free(data); }

        void Install(jpeg_compress_struct& info)
        {
            manager.init_destination = [](j_compress_ptr cinfo) { Of(cinfo).Grow(cinfo, 0); };
            manager.empty_output_buffer = [](j_compress_ptr cinfo) -> boolean {
                Output& out = Of(cinfo);
                out.Grow(cinfo, out.capacity); // the whole buffer is full
                return TRUE;
            };
            manager.term_destination = [](j_compress_ptr cinfo) {
                Output& out = Of(cinfo);
                out.size = out.capacity - out.manager.free_in_buffer;
            };
            info.dest = &manager;
            info.client_data = this;
        }
        std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(data, data + size); }

    private:
        size_t capacity = 0;

        static Output& Of(j_compress_ptr cinfo) { return *static_cast<Output*>(cinfo->client_data); }
        // Keeps the `used` bytes and offers as many again (at least 64 KB) after them.
        void Grow(j_compress_ptr cinfo, size_t used)
        {
            const size_t grown = std::max<size_t>(used * 2, 65536);
            auto* more = static_cast<unsigned char*>(std::realloc(data, grown));
            if (!more)
                ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
            data = more;
            capacity = grown;
            manager.next_output_byte = data + used;
            manager.free_in_buffer = capacity - used;
        }
    };
    Output output_;
};

}  // namespace

std::unique_ptr<ImageDecoder> OpenJpegDecoder(const std::string& path)
{
    auto decoder = std::make_unique<JpegDecoder>(path);
    decoder->Open();
    return decoder;
}

std::unique_ptr<ImageEncoder> CreateJpegEncoder(const EncodeSettings& settings)
{
    auto encoder = std::make_unique<JpegEncoder>(settings);
    encoder->Start();
    return encoder;
}

}  // namespace imagecodec::detail
