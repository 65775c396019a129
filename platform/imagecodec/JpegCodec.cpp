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

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include <jpeglib.h>
#include <jerror.h>
// The entropy coder's entry points of a compressor (struct jpeg_entropy_encoder): the
// streamed encoder takes each MCU's quantised blocks there instead of coding them.
#include <jpegint.h>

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

// JFIF holds whole dots in 16 bits, per inch or per centimetre, one unit for both
// directions: per inch where both fit, else per centimetre (up to 166 459 dots per
// inch), else the most it holds. A resolution is never written as 0 (no unit).
void SetDensity(jpeg_compress_struct& info, double dotsPerInchX, double dotsPerInchY)
{
    constexpr double kMost = 65535.0;
    const bool perInch = std::max(dotsPerInchX, dotsPerInchY) < kMost + 0.5;
    const double scale = perInch ? 1.0 : 1.0 / 2.54;
    auto density = [&](double dotsPerInch) {
        return static_cast<UINT16>(std::lround(std::clamp(dotsPerInch * scale, 1.0, kMost)));
    };
    info.density_unit = perInch ? 1 : 2;
    info.X_density = density(dotsPerInchX);
    info.Y_density = density(dotsPerInchY);
}

// The settings every compressor of a file starts from: the same tables, sampling and
// header fields, so that a compressor that only makes coefficients and one that only
// codes them agree with one that does both.
void SetUpCompressor(jpeg_compress_struct& info, const EncodeSettings& settings, int height)
{
    info.image_width = static_cast<JDIMENSION>(settings.width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    const float quality = std::min(1.0f, std::max(0.0f, settings.jpegQuality));
    jpeg_set_quality(&info, std::max(1, static_cast<int>(std::lround(quality * 100.0f))), TRUE);
    info.write_JFIF_header = TRUE;
    SetDensity(info, settings.resolutionX, settings.resolutionY);
}

// Hands `rows` rows from `first` to a started compressor, several a call (the same file
// as one at a time, with less work per row).
void WriteScanlineRows(jpeg_compress_struct& info, const uint8_t* first, size_t strideBytes, int rows)
{
    constexpr int kBand = 16;
    JSAMPROW band[kBand];
    for (int i = 0; i < rows;) {
        const int n = std::min(kBand, rows - i);
        for (int r = 0; r < n; ++r)
            band[r] = const_cast<JSAMPROW>(first + static_cast<size_t>(i + r) * strideBytes);
        if (info.next_scanline + JDIMENSION(n) > info.image_height)
            ERREXIT(&info, JERR_BAD_STATE);
        const JDIMENSION taken = jpeg_write_scanlines(&info, band, static_cast<JDIMENSION>(n));
        if (taken == 0)
            ERREXIT(&info, JERR_BAD_STATE);
        i += static_cast<int>(taken);
    }
}

// The compressed bytes, in memory we own: libjpeg's own memory destination moves
// its buffer as it grows and tells the caller only when the compression ends, so
// an encoder given up halfway (a stopped batch) could not free it.
class JpegOutput
{
public:
    jpeg_destination_mgr manager{};
    unsigned char* data = nullptr; // malloc'd; grown by realloc (no filling)
    size_t size = 0;               // the bytes written, once the compression ends

    JpegOutput() = default;
    JpegOutput(const JpegOutput&) = delete;
    JpegOutput& operator=(const JpegOutput&) = delete;
    ~JpegOutput() { std::free(data); }

    void Install(jpeg_compress_struct& info)
    {
        manager.init_destination = [](j_compress_ptr cinfo) { Of(cinfo).Grow(cinfo, 0); };
        manager.empty_output_buffer = [](j_compress_ptr cinfo) -> boolean {
            JpegOutput& out = Of(cinfo);
            out.Grow(cinfo, out.capacity); // the whole buffer is full
            return TRUE;
        };
        manager.term_destination = [](j_compress_ptr cinfo) {
            JpegOutput& out = Of(cinfo);
            out.size = out.capacity - out.manager.free_in_buffer;
        };
        info.dest = &manager;
        info.client_data = this;
    }
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(data, data + size); }

private:
    size_t capacity = 0;

    static JpegOutput& Of(j_compress_ptr cinfo) { return *static_cast<JpegOutput*>(cinfo->client_data); }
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
        SetUpCompressor(info_, settings_, settings_.height);
        jpeg_start_compress(&info_, TRUE);
        if (!settings_.iccProfile.empty())
            jpeg_write_icc_profile(&info_, settings_.iccProfile.data(),
                                   static_cast<unsigned int>(settings_.iccProfile.size()));
        return true;
    }

    bool WriteScanlines(const uint8_t* rows, int count, size_t strideBytes)
    {
        if (setjmp(errors_.jump))
            return false;
        WriteScanlineRows(info_, rows, strideBytes, count);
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
    JpegOutput output_;
};

// A JPEG whose rows become final from the top while it is written (see
// EncodeJpegAsRowsArrive). The work is split where libjpeg's own pipeline splits: the
// colour conversion, downsampling, DCT and quantisation of a band of MCU rows depend
// on that band's pixels alone, so "front" compressors, each given the band as a small
// image of its own, make its quantised blocks (taken at their entropy coder's entry);
// one "back" compressor then codes every block in order from those (libjpeg's
// transcoding path, its block arrays read through our own access function). The file
// is the one a single compressor given every row makes. The blocks live in a ring of
// MCU rows; the back compressor's thread makes the fronts itself while rows arrive,
// and once every row is final, helper threads make them ahead of it.
class StreamedJpegEncoder
{
public:
    StreamedJpegEncoder(const EncodeSettings& settings, const uint8_t* first, size_t strideBytes,
                        const std::function<int(int)>& rowsFinal, int helpers)
        : settings_(settings), first_(first), stride_(strideBytes), rowsFinal_(rowsFinal),
          helperCount_(std::max(0, helpers))
    {
    }

    ~StreamedJpegEncoder()
    {
        StopHelpers();
        if (created_)
            jpeg_destroy_compress(&back_);
    }

    std::vector<uint8_t> Encode()
    {
        const bool done = Run();
        StopHelpers();
        if (caught_)
            std::rethrow_exception(caught_);
        if (frontFailure_)
            std::rethrow_exception(frontFailure_);
        if (!done)
            throw CodecError(Failure::EncodeFailed, errors_.code, errors_.message);
        return output_.Bytes();
    }

private:
    // Blocks of one component for every MCU row slot of the ring.
    struct Component
    {
        StreamedJpegEncoder* owner = nullptr;
        int index = 0;
        int vSamp = 1;           // block rows per MCU row
        int blocksPerRow = 0;    // whole MCUs, dummy blocks included
        std::vector<JBLOCKROW> rows; // one per block row of the ring
    };
    enum State : uint8_t
    {
        kFree,
        kClaimed,
        kDone,
        kFailed,
    };
    // A compressor that only makes the quantised blocks of a band of MCU rows.
    struct Front
    {
        jpeg_compress_struct info{};
        JpegErrorManager errors;
        jpeg_destination_mgr discard{};
        unsigned char bytes[4096];
        StreamedJpegEncoder* owner = nullptr;
        int firstRow = 0; // the band's first MCU row in the image
        long mcu = 0;     // MCUs taken so far in the band
        bool created = false;

        ~Front()
        {
            if (created)
                jpeg_destroy_compress(&info);
        }
    };

    static constexpr int kRing = 32;       // MCU rows of blocks held
    static constexpr int kChunk = 4;       // MCU rows per front compressor run of a helper
    static constexpr int kOwnChunk = 8;    // and of the back compressor's thread alone

    bool Run()
    {
        InstallErrorManager(errors_);
        back_.err = &errors_.base;
        if (setjmp(errors_.jump))
            return false;
        jpeg_create_compress(&back_);
        created_ = true;
        output_.Install(back_);
        SetUpCompressor(back_, settings_, settings_.height);
        Plan();
        back_.mem->access_virt_barray = AccessBlocks;
        jvirt_barray_ptr arrays[MAX_COMPONENTS] = {};
        for (int c = 0; c < components_; ++c)
            arrays[c] = reinterpret_cast<jvirt_barray_ptr>(&component_[c]);
        jpeg_write_coefficients(&back_, arrays);
        if (!settings_.iccProfile.empty())
            jpeg_write_icc_profile(&back_, settings_.iccProfile.data(),
                                   static_cast<unsigned int>(settings_.iccProfile.size()));
        jpeg_finish_compress(&back_);
        return true;
    }

    void Plan()
    {
        components_ = back_.num_components;
        if (components_ > MAX_COMPONENTS || components_ != 3)
            ERREXIT(&back_, JERR_COMPONENT_COUNT);
        int maxH = 1, maxV = 1;
        for (int c = 0; c < components_; ++c) {
            maxH = std::max(maxH, back_.comp_info[c].h_samp_factor);
            maxV = std::max(maxV, back_.comp_info[c].v_samp_factor);
        }
        mcuRowHeight_ = maxV * DCTSIZE;
        mcuRows_ = (settings_.height + mcuRowHeight_ - 1) / mcuRowHeight_;
        const int mcusPerRow = (settings_.width + maxH * DCTSIZE - 1) / (maxH * DCTSIZE);
        ring_ = std::min(kRing, mcuRows_);
        size_t blocks = 0;
        for (int c = 0; c < components_; ++c) {
            Component& k = component_[c];
            k.owner = this;
            k.index = c;
            k.vSamp = back_.comp_info[c].v_samp_factor;
            k.blocksPerRow = mcusPerRow * back_.comp_info[c].h_samp_factor;
            k.rows.resize(size_t(ring_) * size_t(k.vSamp));
            blocks += k.rows.size() * size_t(k.blocksPerRow);
        }
        // Megabytes for a photograph, written once per file: in huge pages they arrive
        // in a few faults instead of thousands.
        constexpr size_t kHugePage = size_t(2) << 20;
        const size_t used = blocks * sizeof(JBLOCK);
        const bool huge = used >= 2 * kHugePage;
        const size_t bytes = huge ? (used + kHugePage - 1) / kHugePage * kHugePage : used;
        void* memory = nullptr;
        if (::posix_memalign(&memory, huge ? kHugePage : alignof(std::max_align_t), bytes) != 0)
            ERREXIT1(&back_, JERR_OUT_OF_MEMORY, 11);
        ringMemory_.reset(static_cast<JBLOCK*>(memory));
        if (huge)
            ::madvise(memory, bytes, MADV_HUGEPAGE); // only a hint
        JBLOCK* next = ringMemory_.get();
        for (int c = 0; c < components_; ++c)
            for (JBLOCKROW& row : component_[c].rows) {
                row = next;
                next += component_[c].blocksPerRow;
            }
        state_.assign(size_t(mcuRows_), kFree);
    }

    // The back compressor's read of block rows [start, start + count) of a component:
    // one MCU row, in order, each asked for once per component.
    static JBLOCKARRAY AccessBlocks(j_common_ptr info, jvirt_barray_ptr array, JDIMENSION start, JDIMENSION count,
                                    boolean)
    {
        auto& k = *reinterpret_cast<Component*>(array);
        StreamedJpegEncoder& self = *k.owner;
        const int row = int(start) / k.vSamp;
        if (row >= self.mcuRows_ || int(count) > k.vSamp)
            ERREXIT(info, JERR_BAD_VIRTUAL_ACCESS);
        if (!self.MakeReady(row))
            ERREXIT(info, JERR_BAD_STATE);
        return k.rows.data() + size_t(row % self.ring_) * size_t(k.vSamp);
    }

    // Returns once the blocks of MCU row `row` are in the ring, made here when no one
    // else has begun them; false when they cannot be (the reason is kept).
    bool MakeReady(int row)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (inUse_ != row) {
                inUse_ = row; // the slots of the rows before it are free again
                if (HasRoom())
                    room_.notify_one();
            }
        }
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                made_.wait(lock, [&] { return state_[size_t(row)] != kClaimed; });
                if (state_[size_t(row)] == kDone)
                    return true;
                if (state_[size_t(row)] == kFailed)
                    return false;
            }
            // Not begun, so it is the next one to claim: its pixel rows first.
            int final = 0;
            try {
                final = rowsFinal_(std::min(settings_.height, (row + 1) * mcuRowHeight_));
            } catch (...) {
                Fail(std::current_exception());
                return false;
            }
            if (final < std::min(settings_.height, (row + 1) * mcuRowHeight_)) {
                Fail(std::make_exception_ptr(CodecError(Failure::EncodeFailed, -1, "the rows to encode never came")));
                return false;
            }
            if (final >= settings_.height)
                StartHelpers();
            const int ready = final >= settings_.height ? mcuRows_ : final / mcuRowHeight_;
            // Alone, in longer runs (fewer compressor starts); beside the helpers, in
            // theirs, so that the rows right ahead are not all its own.
            const auto [begun, count] = Claim(ready, helping_ ? kChunk : kOwnChunk);
            if (count > 0 && !MakeFront(own_, begun, count))
                return false;
        }
    }

    // Whether the ring has room for a helper's run of rows (or for the last ones);
    // under the lock.
    bool HasRoom() const
    {
        return next_ < mcuRows_ && next_ + std::min(kChunk, mcuRows_ - next_) <= inUse_ + ring_;
    }

    // Takes up to `most` MCU rows from the next one not begun, of the first `ready`
    // rows and those the ring has room for: (first, count), count 0 when none.
    std::pair<int, int> Claim(int ready, int most = kChunk)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const int limit = std::min({ready, mcuRows_, inUse_ + ring_});
        const int count = std::max(0, std::min(most, limit - next_));
        const int begun = next_;
        for (int r = begun; r < begun + count; ++r)
            state_[size_t(r)] = kClaimed;
        next_ += count;
        return {begun, count};
    }

    // Makes the blocks of MCU rows [begun, begun + count) with `front` (started here
    // the first time) and marks them done or failed.
    bool MakeFront(std::unique_ptr<Front>& front, int begun, int count)
    {
        const bool made = RunFront(front, begun, count);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (int r = begun; r < begun + count; ++r)
                state_[size_t(r)] = made ? kDone : kFailed;
            if (!made)
                failed_ = true;
        }
        made_.notify_all();
        if (!made)
            room_.notify_all();
        return made;
    }

    bool RunFront(std::unique_ptr<Front>& front, int begun, int count)
    {
        if (!front) {
            front = std::make_unique<Front>();
            front->owner = this;
        }
        Front& f = *front;
        InstallErrorManager(f.errors);
        f.info.err = &f.errors.base;
        if (setjmp(f.errors.jump)) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!frontFailure_)
                frontFailure_ = std::make_exception_ptr(
                    CodecError(Failure::EncodeFailed, f.errors.code, f.errors.message));
            return false;
        }
        if (!f.created) {
            jpeg_create_compress(&f.info);
            f.created = true;
            f.discard.init_destination = [](j_compress_ptr info) { Rewind(info); };
            f.discard.empty_output_buffer = [](j_compress_ptr info) -> boolean {
                Rewind(info);
                return TRUE;
            };
            f.discard.term_destination = [](j_compress_ptr) {};
            f.info.dest = &f.discard;
            f.info.client_data = &f;
        }
        const int top = begun * mcuRowHeight_;
        const int bottom = std::min(settings_.height, (begun + count) * mcuRowHeight_);
        SetUpCompressor(f.info, settings_, bottom - top);
        jpeg_start_compress(&f.info, TRUE);
        // The entropy coder's pass has begun: its MCUs come to us from here on.
        f.info.entropy->encode_mcu = TakeBlocks;
        f.info.entropy->finish_pass = [](j_compress_ptr) {};
        f.firstRow = begun;
        f.mcu = 0;
        WriteScanlineRows(f.info, first_ + size_t(top) * stride_, stride_, bottom - top);
        jpeg_finish_compress(&f.info);
        return true;
    }

    static void Rewind(j_compress_ptr info)
    {
        auto& f = *static_cast<Front*>(info->client_data);
        f.discard.next_output_byte = f.bytes;
        f.discard.free_in_buffer = sizeof f.bytes;
    }

    // One MCU of a front compressor: its blocks go to their places in the ring.
    static boolean TakeBlocks(j_compress_ptr info, JBLOCKROW* blocks)
    {
        auto& f = *static_cast<Front*>(info->client_data);
        StreamedJpegEncoder& self = *f.owner;
        const long perRow = long(info->MCUs_per_row);
        const int row = f.firstRow + int(f.mcu / perRow);
        const int column = int(f.mcu % perRow);
        ++f.mcu;
        const int slot = row % self.ring_;
        int b = 0;
        for (int i = 0; i < info->comps_in_scan; ++i) {
            const jpeg_component_info& c = *info->cur_comp_info[i];
            Component& k = self.component_[c.component_index];
            for (int y = 0; y < c.MCU_height; ++y)
                for (int x = 0; x < c.MCU_width; ++x)
                    std::memcpy(k.rows[size_t(slot) * size_t(k.vSamp) + size_t(y)][column * c.MCU_width + x],
                                blocks[b++][0], sizeof(JBLOCK));
        }
        return TRUE;
    }

    // Once every row is final: helper threads make the fronts ahead of the back
    // compressor. A helper whose next rows the ring has no room for yet waits for the
    // back compressor's thread, which never waits for a helper that has not begun a
    // row: it makes any row no one has begun itself. Threads of their own, not the
    // pool's: they wait, and the back compressor must not wait for pool jobs that have
    // not started.
    void StartHelpers()
    {
        if (helping_)
            return;
        helping_ = true;
        for (int i = 0; i < helperCount_; ++i) {
            try {
                helpers_.emplace_back([this] { Help(); });
            } catch (const std::system_error&) {
                break; // fewer helpers; the back compressor's thread makes the rest
            }
        }
    }

    void Help()
    {
        std::unique_ptr<Front> front;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                room_.wait(lock, [&] { return stop_ || failed_ || next_ >= mcuRows_ || HasRoom(); });
                if (stop_ || failed_ || next_ >= mcuRows_)
                    return;
            }
            const auto [begun, count] = Claim(mcuRows_);
            if (count > 0 && !MakeFront(front, begun, count))
                return;
        }
    }

    void StopHelpers()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        room_.notify_all();
        made_.notify_all();
        for (std::thread& helper : helpers_)
            helper.join();
        helpers_.clear();
    }

    void Fail(std::exception_ptr error)
    {
        caught_ = error;
    }

    EncodeSettings settings_;
    const uint8_t* first_;
    size_t stride_;
    std::function<int(int)> rowsFinal_;

    jpeg_compress_struct back_{};
    JpegErrorManager errors_;
    bool created_ = false;
    JpegOutput output_;
    std::unique_ptr<Front> own_; // the back compressor's thread's front

    int components_ = 0;
    int mcuRowHeight_ = 16;
    int mcuRows_ = 0;
    int ring_ = 1;
    struct FreeMemory
    {
        void operator()(JBLOCK* p) const { std::free(p); }
    };
    std::unique_ptr<JBLOCK, FreeMemory> ringMemory_;
    Component component_[MAX_COMPONENTS];

    std::mutex mutex_;
    std::condition_variable made_; // a front has ended (the back compressor waits)
    std::condition_variable room_; // the ring has room (helpers wait)
    std::vector<uint8_t> state_; // per MCU row
    int next_ = 0;               // the first MCU row not begun
    int inUse_ = 0;              // the MCU row the back compressor reads
    bool stop_ = false;
    bool failed_ = false;        // a front failed: its rows never come
    std::exception_ptr frontFailure_;
    std::exception_ptr caught_;  // what rowsFinal threw
    int helperCount_ = 0;
    bool helping_ = false;
    std::vector<std::thread> helpers_;
};

}  // namespace

std::vector<uint8_t> EncodeStreamedJpeg(const EncodeSettings& settings, const uint8_t* first, size_t strideBytes,
                                        const std::function<int(int)>& rowsFinal, int helpers)
{
    StreamedJpegEncoder encoder(settings, first, strideBytes, rowsFinal, helpers);
    return encoder.Encode();
}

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
