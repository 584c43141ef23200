// The converter's per-format lists of conversion functions and the GPU list,
// kept as data. Each list is in choice order.
#include "media/time_imaging/pixels/AVMPixelConversionLists.h"

#include "media/time_imaging/pixels/AVMPixelConversions.h"

namespace {
// The address is a constant, so the tables below can be constexpr, and a function whose signature
// differs from AVMPixelConversionFunction stops the build here instead of failing when it is
// called.
#define F(name) &name
// Functions that take 2vuy as input. A function that joins two formats is usually entered twice,
// in the reading list of its source and the writing list of its target: the second one here is
// also the last one in kWriting_v210. Mind the near twins: the third ends in
// ARGB_64Bit_Interleaved and the ninth in ARGB_64_Bit_Interleaved, and they are two separate
// functions. The same goes for the fourth and the eleventh.
constexpr AVMPixelConversionFunction kReading_2vuy[] = {F(YUV422_8Bit_Interleaved_To_ARGB_8Bit_Interleaved),
                                                        F(YUV422_8Bit_Interleaved_To_YUV422_10Bit_Interleaved),
                                                        F(YUV422_8Bit_Interleaved_To_ARGB_64Bit_Interleaved),
                                                        F(YUV422_8Bit_Interleaved_To_YUV4444_16Bit_Interleaved),
                                                        F(Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar_VideoRange),
                                                        F(Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar_FullRange),
                                                        F(Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar),
                                                        F(YUV422_8Bit_Interleaved_To_YUV422_8Bit_Planar),
                                                        F(YUV422_8Bit_Interleaved_To_ARGB_64_Bit_Interleaved),
                                                        F(YUV422_8Bit_Interleaved_To_ARGB_32_Bit_Interleaved),
                                                        F(YUV422_8Bit_Interleaved_To_YUV4444_16_Bit_Interleaved)};
// Functions that produce 2vuy, grouped by source. Where a source has an SSE2 form, it stands
// before the plain one, so a search from the front meets it first: 4:2:0, 8- and 10-bit 4:2:2,
// 10-bit 4:4:4 and 4:1:1 are laid out this way. For 8-bit ARGB the HQ form likewise comes first.
constexpr AVMPixelConversionFunction kWriting_2vuy[] = {F(YUVU420_8Bit_PlanarToYUVU422_8Bit_Interleaved_sse2),
                                                        F(Y420_8Bit_Planar_To_Y422_8Bit_Interleaved_x86_scalar),
                                                        F(Y422_8Bit_Planar_To_UYUV422_8Bit_Interleaved_SSE2),
                                                        F(Y422_8Bit_Planar_To_Y422_8Bit_Interleaved),
                                                        F(Y410_8Bit_Planar_To_Y422_8Bit_Interleaved),
                                                        F(YUV444_10Bit_PlanarLE_To_UYUV422_8Bit_Interleaved_SSE2),
                                                        F(YUV444_10Bit_PlanarLE_To_UYUV422_8Bit_Interleaved),
                                                        F(YUV444_12Bit_PlanarLE_To_UYUV422_8Bit_Interleaved),
                                                        F(YUV422_10Bit_PlanarLE_To_YUV422_8Bit_Interleaved_UYVY_SSE2),
                                                        F(YUV422_10Bit_PlanarLE_To_YUV422_8Bit_Interleaved),
                                                        F(YUV411_8Bit_PlanarLE_To_YUV422_8Bit_Interleaved_SSE2),
                                                        F(YUV411_8Bit_PlanarLE_To_YUV422_8Bit_Interleaved),
                                                        F(GBRP_10Bit_PlanarLE_To_YUV422_8Bit_Interleaved),
                                                        F(RGB_16Bit_Planar_To_YUV422_8Bit_Interleaved),
                                                        F(RGB_8Bit_Interleaved_TO_YUV422_8Bit_Interleaved),
                                                        F(RGB_16Bit_555LE_Interleaved_To_YUV422_8Bit_Interleaved),
                                                        F(BGRA_8Bit_Interleaved_To_YUV422_8Bit_Interleaved),
                                                        F(ARGB_8Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved),
                                                        F(ARGB_8Bit_Interleaved_TO_YUV422_8Bit_Interleaved),
                                                        F(ARGB_64Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved),
                                                        F(YUV4444_16Bit_Interleaved_To_YUV422_8Bit_Interleaved)};
// The first two functions lead to 2vuy and the next two to 32ARGB, with the GPU form ahead of the
// processor one. kWriting_32ARGB has that last pair the other way round, so which form is met
// first depends on the list that is walked.
constexpr AVMPixelConversionFunction kReading_p442[] = {
    F(Y422_8Bit_Planar_To_UYUV422_8Bit_Interleaved_SSE2),    F(Y422_8Bit_Planar_To_Y422_8Bit_Interleaved),
    F(YUV422_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU), F(YUV422_8Bit_Planar_To_ARGB_8Bit_Interleaved),
    F(YUV422_8Bit_PlanarLE_To_YUV4444_16Bit_Interleaved),    F(YUV422_8Bit_Planar_To_ARGB_64Bit_Interleaved)};
constexpr AVMPixelConversionFunction kWriting_p442[] = {F(YUV422_8Bit_Interleaved_To_YUV422_8Bit_Planar)};
// The last function is entered in the writing lists of both 420v and 420f, so one entry here
// covers two targets.
constexpr AVMPixelConversionFunction kReading_y420[] = {
    F(YUVU420_8Bit_PlanarToYUVU422_8Bit_Interleaved_sse2), F(Y420_8Bit_Planar_To_Y422_8Bit_Interleaved_x86_scalar),
    F(YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU), F(YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved),
    F(YUV420_8Bit_Planar_To_YUV422_10Bit_Interleaved),     F(YUV420_8Bit_Planar_To_YUV4444_16Bit_Interleaved),
    F(YUV420_8Bit_Planar_To_ARGB_64Bit_Interleaved),       F(YUV420_8Bit_Planar_To_Y420_8Bit_BiPlanar)};
// C++ has no arrays of length zero, so a format with no function in one direction holds a single
// null, which List() turns into an empty span. When a first function is added to such a list it
// must replace the null, not follow it, or the list would still count as empty.
constexpr AVMPixelConversionFunction kWriting_y420[] = {nullptr};
constexpr AVMPixelConversionFunction kReading_p411[] = {
    F(YUV411_8Bit_PlanarLE_To_YUV422_8Bit_Interleaved_SSE2), F(YUV411_8Bit_PlanarLE_To_YUV422_8Bit_Interleaved),
    F(YUV411_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU), F(YUV411_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved),
    F(YUV411_8Bit_PlanarLE_To_YUV4444_16Bit_Interleaved),    F(YUV411_8Bit_PlanarLE_To_ARGB_64Bit_Interleaved)};
constexpr AVMPixelConversionFunction kWriting_p411[] = {nullptr};
// No listed function reads v210, so its row has an empty reading list beside three writing
// functions. v216, v410, 420v and 420f are targets only in the same way.
constexpr AVMPixelConversionFunction kReading_v210[] = {nullptr};
constexpr AVMPixelConversionFunction kWriting_v210[] = {F(YUV422_10Bit_PlanarLE_To_YUV422_10Bit_Interleaved),
                                                        F(YUV420_8Bit_Planar_To_YUV422_10Bit_Interleaved),
                                                        F(YUV422_8Bit_Interleaved_To_YUV422_10Bit_Interleaved)};
// This is the one source for v216 and v410, while v210 is also reached from y420 and 2vuy. Taking
// the v216 or v410 entry out here and in its writing list would leave that format with nothing
// that produces it.
constexpr AVMPixelConversionFunction kReading_P210[] = {F(YUV422_10Bit_PlanarLE_To_YUV422_8Bit_Interleaved_UYVY_SSE2),
                                                        F(YUV422_10Bit_PlanarLE_To_YUV422_8Bit_Interleaved),
                                                        F(YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU),
                                                        F(YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved),
                                                        F(YUV422_10Bit_PlanarLE_To_YUV422_10Bit_Interleaved),
                                                        F(YUV422_10Bit_PlanarLE_To_YUV422_16Bit_Interleaved),
                                                        F(YUV422_10Bit_PlanarLE_To_YUV4444_16Bit_Interleaved),
                                                        F(YUV422_10Bit_PlanarLE_To_YUV444_10Bit_Interleaved),
                                                        F(YUV422_10Bit_PlanarLE_To_ARGB_64Bit_Interleaved)};
constexpr AVMPixelConversionFunction kWriting_P210[] = {nullptr};
constexpr AVMPixelConversionFunction kReading_v216[] = {nullptr};
constexpr AVMPixelConversionFunction kWriting_v216[] = {F(YUV422_10Bit_PlanarLE_To_YUV422_16Bit_Interleaved)};
constexpr AVMPixelConversionFunction kReading_y416[] = {
    F(YUV4444_16Bit_Interleaved_To_YUV422_8Bit_Interleaved), F(YUV4444_16Bit_Interleaved_To_ARGB_8Bit_Interleaved),
    F(YUV4444_16Bit_Interleaved_To_YUV4444_16Bit_Planar), F(YUV4444_16Bit_Interleaved_To_ARGB_64Bit_Interleaved)};
// 2vuy comes in twice, by the third function and by the eleventh, whose names differ only in 16Bit
// against 16_Bit; a search from the front meets the third.
constexpr AVMPixelConversionFunction kWriting_y416[] = {
    F(YUV422_10Bit_PlanarLE_To_YUV4444_16Bit_Interleaved),    F(YUV422_8Bit_PlanarLE_To_YUV4444_16Bit_Interleaved),
    F(YUV422_8Bit_Interleaved_To_YUV4444_16Bit_Interleaved),  F(YUV411_8Bit_PlanarLE_To_YUV4444_16Bit_Interleaved),
    F(YUV420_8Bit_Planar_To_YUV4444_16Bit_Interleaved),       F(RGB_48Bit_Interleaved_To_YUV4444_16Bit_Interleaved),
    F(RGB_48Bit_Planar_To_YUV4444_16Bit_Interleaved),         F(RGB_8Bit_Interleaved_TO_YUV4444_16Bit_Interleaved),
    F(ARGB_8Bit_Interleaved_TO_YUV4444_16Bit_Interleaved),    F(YUV4444_16Bit_Planar_To_YUV4444_16Bit_Interleaved),
    F(YUV422_8Bit_Interleaved_To_YUV4444_16_Bit_Interleaved), F(BGRA_8Bit_Interleaved_TO_YUV4444_16Bit_Interleaved),
    F(YUV444_12Bit_PlanarLE_To_YUV4444_16Bit_Interleaved)};
// p444 and y416 convert into each other, and p444 has no other partner: this list and the next
// hold one function each, the two halves of a round trip.
constexpr AVMPixelConversionFunction kReading_p444[] = {F(YUV4444_16Bit_Planar_To_YUV4444_16Bit_Interleaved)};
constexpr AVMPixelConversionFunction kWriting_p444[] = {F(YUV4444_16Bit_Interleaved_To_YUV4444_16Bit_Planar)};
constexpr AVMPixelConversionFunction kReading_v410[] = {nullptr};
constexpr AVMPixelConversionFunction kWriting_v410[] = {F(YUV422_10Bit_PlanarLE_To_YUV444_10Bit_Interleaved)};
// All six functions end in 2vuy or 32ARGB. Four of them compete for 32ARGB, in the order 2D GPU,
// 1D GPU, MultiCore, plain. kWriting_32ARGB has the same four as MultiCore, plain, 2D GPU, 1D GPU:
// the order inside each pair agrees, but the pairs change places.
constexpr AVMPixelConversionFunction kReading_P410[] = {F(YUV444_10Bit_PlanarLE_To_UYUV422_8Bit_Interleaved_SSE2),
                                                        F(YUV444_10Bit_PlanarLE_To_UYUV422_8Bit_Interleaved),
                                                        F(YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU),
                                                        F(YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_1D_GPU),
                                                        F(YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_MultiCore),
                                                        F(YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved)};
constexpr AVMPixelConversionFunction kWriting_P410[] = {nullptr};
constexpr AVMPixelConversionFunction kReading_P412[] = {F(YUV444_12Bit_PlanarLE_To_UYUV422_8Bit_Interleaved),
                                                        F(YUV444_12Bit_PlanarLE_To_ARGB_8Bit_Interleaved),
                                                        F(YUV444_12Bit_PlanarLE_To_YUV4444_16Bit_Interleaved)};
constexpr AVMPixelConversionFunction kWriting_P412[] = {nullptr};
// The same function opens kWriting_32ARGB, although its name says only 8-bit RGB. Go by the lists
// and not by the name when looking for the format a function is filed under.
constexpr AVMPixelConversionFunction kReading_r55p[] = {F(RGB555_Interleaved_To_RGB_8Bit_Interleaved)};
constexpr AVMPixelConversionFunction kWriting_r55p[] = {nullptr};
// Unlike r55p, which leads to 32ARGB, this second 555 format leads only to 2vuy.
constexpr AVMPixelConversionFunction kReading_L555[] = {F(RGB_16Bit_555LE_Interleaved_To_YUV422_8Bit_Interleaved)};
constexpr AVMPixelConversionFunction kWriting_L555[] = {nullptr};
// The bit counts in the names do not share one unit. ARGB_16Bit counts a channel, yet the function
// is filed under b64a beside functions whose names count a whole pixel: 4 channels × 16 bits = 64
// bits. In the same way RGB_8Bit here and BGR_24Bit in the 24BG list both stand for 3 × 8 = 24
// bits.
constexpr AVMPixelConversionFunction kReading_24RGB[] = {
    F(RGB_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved_1D_GPU), F(RGB_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved),
    F(RGB_8Bit_Interleaved_TO_YUV422_8Bit_Interleaved), F(RGB_8Bit_Interleaved_TO_ARGB_16Bit_Interleaved),
    F(RGB_8Bit_Interleaved_TO_YUV4444_16Bit_Interleaved)};
constexpr AVMPixelConversionFunction kWriting_24RGB[] = {nullptr};
constexpr AVMPixelConversionFunction kReading_24BG[] = {F(BGR_24Bit_Interleaved_To_RGB_24Bit_Interleaved)};
constexpr AVMPixelConversionFunction kWriting_24BG[] = {nullptr};
constexpr AVMPixelConversionFunction kReading_p30g[] = {F(GBRP_10Bit_PlanarLE_To_YUV422_8Bit_Interleaved)};
constexpr AVMPixelConversionFunction kWriting_p30g[] = {nullptr};
// The first function is also in kWriting_32ARGB, which makes this the only format joined to
// itself. Two functions lead to 2vuy, HQ first, in the same order as in kWriting_2vuy, so that
// choice does not depend on the list walked.
constexpr AVMPixelConversionFunction kReading_32ARGB[] = {
    F(ARGB_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved), F(ARGB_8Bit_Interleaved_TO_ARGB_64Bit_Interleaved),
    F(ARGB_8Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved), F(ARGB_8Bit_Interleaved_TO_YUV422_8Bit_Interleaved),
    F(ARGB_8Bit_Interleaved_TO_YUV4444_16Bit_Interleaved)};
// The only target of the functions in kGPU: each of the nine is entered here. Their place against
// the processor forms is not uniform. For 4:2:0, 4:1:1, 8- and 10-bit 4:2:2 and 10-bit 4:4:4 the
// processor form comes first, while for 12-bit 4:4:4 and 24-bit RGB the GPU form does. Moving an
// entry past its counterpart changes which of the two a search from the front finds.
constexpr AVMPixelConversionFunction kWriting_32ARGB[] = {
    F(RGB555_Interleaved_To_RGB_8Bit_Interleaved),
    F(RGB_48Bit_Planar_To_ARGB_32Bit_Interleaved),
    F(RGB_48Bit_Planar_To_ARGB_32Bit_Interleaved_SSE2),
    F(RGB_48Bit_Planar_To_ARGB_32Bit_In_ARGB_64BitSpace_Interleaved),
    F(YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_MultiCore),
    F(YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved),
    F(YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved),
    F(YUV422_8Bit_Interleaved_To_ARGB_8Bit_Interleaved),
    F(YUV422_8Bit_Planar_To_ARGB_8Bit_Interleaved),
    F(YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved),
    F(YUV411_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved),
    F(YUV422_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU),
    F(RGB_16Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU),
    F(YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU),
    F(YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_1D_GPU),
    F(YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU),
    F(YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU),
    F(YUV411_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU),
    F(YUV444_12Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU),
    F(YUV444_12Bit_PlanarLE_To_ARGB_8Bit_Interleaved),
    F(RGB_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved_1D_GPU),
    F(RGB_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved),
    F(BGRA_8Bit_Interleaved_To_ARGB_8Bit_Interleaved),
    F(ARGB_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved),
    F(ARGB_64Bit_Interleaved_To_ARGB_32Bit_Interleaved),
    F(YUV4444_16Bit_Interleaved_To_ARGB_8Bit_Interleaved),
    F(YUV422_8Bit_Interleaved_To_ARGB_32_Bit_Interleaved)};
constexpr AVMPixelConversionFunction kReading_b48r[] = {F(RGB_48Bit_Interleaved_To_ARGB_64Bit_Interleaved),
                                                        F(RGB_48Bit_Interleaved_To_YUV4444_16Bit_Interleaved)};
constexpr AVMPixelConversionFunction kWriting_b48r[] = {nullptr};
// The plain function to 32-bit ARGB stands before its SSE2 form, the reverse of the SSE2 pairs
// that lead to 2vuy, and kWriting_32ARGB keeps the same order. The GPU function is ahead of both
// in this list but behind them there.
constexpr AVMPixelConversionFunction kReading_r48p[] = {
    F(RGB_48Bit_Planar_To_ARGB_48Bit_Interleaved),
    F(RGB_16Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU),
    F(RGB_16Bit_Planar_To_YUV422_8Bit_Interleaved),
    F(RGB_48Bit_Planar_To_ARGB_32Bit_Interleaved),
    F(RGB_48Bit_Planar_To_ARGB_32Bit_Interleaved_SSE2),
    F(RGB_48Bit_Planar_To_ARGB_32Bit_In_ARGB_64BitSpace_Interleaved),
    F(RGB_48Bit_Planar_To_YUV4444_16Bit_Interleaved)};
constexpr AVMPixelConversionFunction kWriting_r48p[] = {nullptr};
constexpr AVMPixelConversionFunction kReading_b64a[] = {F(ARGB_64Bit_Interleaved_To_ARGB_32Bit_Interleaved),
                                                        F(ARGB_64Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved)};
// As in kWriting_y416, 2vuy comes in twice: by the third function and, one underscore apart in
// name, by the last.
constexpr AVMPixelConversionFunction kWriting_b64a[] = {
    F(YUV422_10Bit_PlanarLE_To_ARGB_64Bit_Interleaved),   F(YUV422_8Bit_Planar_To_ARGB_64Bit_Interleaved),
    F(YUV422_8Bit_Interleaved_To_ARGB_64Bit_Interleaved), F(YUV411_8Bit_PlanarLE_To_ARGB_64Bit_Interleaved),
    F(YUV420_8Bit_Planar_To_ARGB_64Bit_Interleaved),      F(RGB_48Bit_Interleaved_To_ARGB_64Bit_Interleaved),
    F(RGB_8Bit_Interleaved_TO_ARGB_16Bit_Interleaved),    F(YUV4444_16Bit_Interleaved_To_ARGB_64Bit_Interleaved),
    F(ARGB_8Bit_Interleaved_TO_ARGB_64Bit_Interleaved),   F(YUV422_8Bit_Interleaved_To_ARGB_64_Bit_Interleaved)};
constexpr AVMPixelConversionFunction kReading_420v[] = {nullptr};
// Holds the same four functions in the same order as kWriting_420f. The video-range and the
// full-range function are in both lists, so membership alone does not tell which range comes out;
// whoever picks from here has to tell them apart by other means.
constexpr AVMPixelConversionFunction kWriting_420v[] = {F(YUV420_8Bit_Planar_To_Y420_8Bit_BiPlanar),
                                                        F(Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar),
                                                        F(Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar_VideoRange),
                                                        F(Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar_FullRange)};
constexpr AVMPixelConversionFunction kReading_420f[] = {nullptr};
constexpr AVMPixelConversionFunction kWriting_420f[] = {F(YUV420_8Bit_Planar_To_Y420_8Bit_BiPlanar),
                                                        F(Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar),
                                                        F(Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar_VideoRange),
                                                        F(Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar_FullRange)};
// One function each for 2vuy, 32ARGB and y416, so no two entries compete for the same target.
constexpr AVMPixelConversionFunction kReading_BGRA[] = {F(BGRA_8Bit_Interleaved_To_YUV422_8Bit_Interleaved),
                                                        F(BGRA_8Bit_Interleaved_To_ARGB_8Bit_Interleaved),
                                                        F(BGRA_8Bit_Interleaved_TO_YUV4444_16Bit_Interleaved)};
constexpr AVMPixelConversionFunction kWriting_BGRA[] = {nullptr};
// This array alone decides what counts as a GPU function, both for the list handed out and for the
// yes-or-no test, so a new GPU conversion has to be entered here as well as in the format lists.
// The nine entries match in number the kernels of avm_opencl::Kernel, leaving out Count.
constexpr AVMPixelConversionFunction kGPU[] = {
    F(RGB_16Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU),      F(YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU),
    F(YUV444_12Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU), F(YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_1D_GPU),
    F(YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU), F(YUV422_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU),
    F(YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU),    F(YUV411_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU),
    F(RGB_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved_1D_GPU)};
// Makes the text from the same token as the address, so an entry's name and function cannot drift
// apart when one is renamed. The text is the exact spelling in the source, with its uneven To and
// TO.
#define NAMED(name) \
  { &name, #name }
// Holds every function of the lists above once, in the order of first appearance, even where
// several lists share it. From Y422_8Bit_CbY0CrY1_Interleaved_To_Y422_8Bit_Y0CbY1Cr_Interleaved on
// come functions that are in none of those lists: they have a name, but no lookup by pixel format
// offers them. A function added to a format list and left out here can still be chosen there, but
// AVMPixelConversionFunctionName() answers null for it.
constexpr AVMPixelConversionMethodName kNames[] = {
    NAMED(YUV422_8Bit_Interleaved_To_ARGB_8Bit_Interleaved),
    NAMED(YUV422_8Bit_Interleaved_To_YUV422_10Bit_Interleaved),
    NAMED(YUV422_8Bit_Interleaved_To_ARGB_64Bit_Interleaved),
    NAMED(YUV422_8Bit_Interleaved_To_YUV4444_16Bit_Interleaved),
    NAMED(Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar_VideoRange),
    NAMED(Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar_FullRange),
    NAMED(Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar),
    NAMED(YUV422_8Bit_Interleaved_To_YUV422_8Bit_Planar),
    NAMED(YUV422_8Bit_Interleaved_To_ARGB_64_Bit_Interleaved),
    NAMED(YUV422_8Bit_Interleaved_To_ARGB_32_Bit_Interleaved),
    NAMED(YUV422_8Bit_Interleaved_To_YUV4444_16_Bit_Interleaved),
    NAMED(YUVU420_8Bit_PlanarToYUVU422_8Bit_Interleaved_sse2),
    NAMED(Y420_8Bit_Planar_To_Y422_8Bit_Interleaved_x86_scalar),
    NAMED(Y422_8Bit_Planar_To_UYUV422_8Bit_Interleaved_SSE2),
    NAMED(Y422_8Bit_Planar_To_Y422_8Bit_Interleaved),
    NAMED(Y410_8Bit_Planar_To_Y422_8Bit_Interleaved),
    NAMED(YUV444_10Bit_PlanarLE_To_UYUV422_8Bit_Interleaved_SSE2),
    NAMED(YUV444_10Bit_PlanarLE_To_UYUV422_8Bit_Interleaved),
    NAMED(YUV444_12Bit_PlanarLE_To_UYUV422_8Bit_Interleaved),
    NAMED(YUV422_10Bit_PlanarLE_To_YUV422_8Bit_Interleaved_UYVY_SSE2),
    NAMED(YUV422_10Bit_PlanarLE_To_YUV422_8Bit_Interleaved),
    NAMED(YUV411_8Bit_PlanarLE_To_YUV422_8Bit_Interleaved_SSE2),
    NAMED(YUV411_8Bit_PlanarLE_To_YUV422_8Bit_Interleaved),
    NAMED(GBRP_10Bit_PlanarLE_To_YUV422_8Bit_Interleaved),
    NAMED(RGB_16Bit_Planar_To_YUV422_8Bit_Interleaved),
    NAMED(RGB_8Bit_Interleaved_TO_YUV422_8Bit_Interleaved),
    NAMED(RGB_16Bit_555LE_Interleaved_To_YUV422_8Bit_Interleaved),
    NAMED(BGRA_8Bit_Interleaved_To_YUV422_8Bit_Interleaved),
    NAMED(ARGB_8Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved),
    NAMED(ARGB_8Bit_Interleaved_TO_YUV422_8Bit_Interleaved),
    NAMED(ARGB_64Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved),
    NAMED(YUV4444_16Bit_Interleaved_To_YUV422_8Bit_Interleaved),
    NAMED(YUV422_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU),
    NAMED(YUV422_8Bit_Planar_To_ARGB_8Bit_Interleaved),
    NAMED(YUV422_8Bit_PlanarLE_To_YUV4444_16Bit_Interleaved),
    NAMED(YUV422_8Bit_Planar_To_ARGB_64Bit_Interleaved),
    NAMED(YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU),
    NAMED(YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved),
    NAMED(YUV420_8Bit_Planar_To_YUV422_10Bit_Interleaved),
    NAMED(YUV420_8Bit_Planar_To_YUV4444_16Bit_Interleaved),
    NAMED(YUV420_8Bit_Planar_To_ARGB_64Bit_Interleaved),
    NAMED(YUV420_8Bit_Planar_To_Y420_8Bit_BiPlanar),
    NAMED(YUV411_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU),
    NAMED(YUV411_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved),
    NAMED(YUV411_8Bit_PlanarLE_To_YUV4444_16Bit_Interleaved),
    NAMED(YUV411_8Bit_PlanarLE_To_ARGB_64Bit_Interleaved),
    NAMED(YUV422_10Bit_PlanarLE_To_YUV422_10Bit_Interleaved),
    NAMED(YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU),
    NAMED(YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved),
    NAMED(YUV422_10Bit_PlanarLE_To_YUV422_16Bit_Interleaved),
    NAMED(YUV422_10Bit_PlanarLE_To_YUV4444_16Bit_Interleaved),
    NAMED(YUV422_10Bit_PlanarLE_To_YUV444_10Bit_Interleaved),
    NAMED(YUV422_10Bit_PlanarLE_To_ARGB_64Bit_Interleaved),
    NAMED(YUV4444_16Bit_Interleaved_To_ARGB_8Bit_Interleaved),
    NAMED(YUV4444_16Bit_Interleaved_To_YUV4444_16Bit_Planar),
    NAMED(YUV4444_16Bit_Interleaved_To_ARGB_64Bit_Interleaved),
    NAMED(RGB_48Bit_Interleaved_To_YUV4444_16Bit_Interleaved),
    NAMED(RGB_48Bit_Planar_To_YUV4444_16Bit_Interleaved),
    NAMED(RGB_8Bit_Interleaved_TO_YUV4444_16Bit_Interleaved),
    NAMED(ARGB_8Bit_Interleaved_TO_YUV4444_16Bit_Interleaved),
    NAMED(YUV4444_16Bit_Planar_To_YUV4444_16Bit_Interleaved),
    NAMED(BGRA_8Bit_Interleaved_TO_YUV4444_16Bit_Interleaved),
    NAMED(YUV444_12Bit_PlanarLE_To_YUV4444_16Bit_Interleaved),
    NAMED(YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU),
    NAMED(YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_1D_GPU),
    NAMED(YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_MultiCore),
    NAMED(YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved),
    NAMED(YUV444_12Bit_PlanarLE_To_ARGB_8Bit_Interleaved),
    NAMED(RGB555_Interleaved_To_RGB_8Bit_Interleaved),
    NAMED(RGB_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved_1D_GPU),
    NAMED(RGB_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved),
    NAMED(RGB_8Bit_Interleaved_TO_ARGB_16Bit_Interleaved),
    NAMED(BGR_24Bit_Interleaved_To_RGB_24Bit_Interleaved),
    NAMED(ARGB_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved),
    NAMED(ARGB_8Bit_Interleaved_TO_ARGB_64Bit_Interleaved),
    NAMED(RGB_48Bit_Planar_To_ARGB_32Bit_Interleaved),
    NAMED(RGB_48Bit_Planar_To_ARGB_32Bit_Interleaved_SSE2),
    NAMED(RGB_48Bit_Planar_To_ARGB_32Bit_In_ARGB_64BitSpace_Interleaved),
    NAMED(RGB_16Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU),
    NAMED(YUV444_12Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU),
    NAMED(BGRA_8Bit_Interleaved_To_ARGB_8Bit_Interleaved),
    NAMED(ARGB_64Bit_Interleaved_To_ARGB_32Bit_Interleaved),
    NAMED(RGB_48Bit_Interleaved_To_ARGB_64Bit_Interleaved),
    NAMED(RGB_48Bit_Planar_To_ARGB_48Bit_Interleaved),
    NAMED(Y422_8Bit_CbY0CrY1_Interleaved_To_Y422_8Bit_Y0CbY1Cr_Interleaved),
    NAMED(YUV420_8Bit_BiPlanar_To_YUV420_8Bit_Planar),
    NAMED(YUV420_Planar_To_YUV420_Planar),
    NAMED(Y422_8Bit_Planar_To_Y420_8Bit_Planar),
    NAMED(YUV420_8Bit_Planar_Alpha_To_V408),
    NAMED(ARGB_8Bit_Interleaved_TO_YUV422_16Bit_HQ_Interleaved),
    NAMED(ARGB_8Bit_Interleaved_TO_YUV4444_16Bit_HQ_Interleaved),
    NAMED(RGBA_8Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved),
    NAMED(RGBA_8Bit_Interleaved_TO_YUV422_8Bit_Interleaved),
    NAMED(RGBA_8Bit_Interleaved_TO_YUV422_16Bit_HQ_Interleaved),
    NAMED(RGBA_8Bit_Interleaved_TO_YUV4444_16Bit_HQ_Interleaved),
    NAMED(ARGB_8Bit_Interleaved_TO_RGBA_8Bit_Interleaved),
    NAMED(RGBA_8Bit_Interleaved_TO_ARGB_16Bit_Interleaved),
    NAMED(RGBA_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved),
    NAMED(RGB_32Bit_Interleaved_BE_To_RGB_32Bit_BE_Interleaved),
    NAMED(RGB_32Bit_Interleaved_SE_To_RGB_32Bit_BE_Interleaved),
    NAMED(RGB_Interleaved_To_RGB_Interleaved),
    NAMED(RGB_24Bit_Interleaved_To_RGB_24Bit_Interleaved),
    NAMED(RGB_16Bit_Interleaved_To_RGB_16Bit_Interleaved),
    NAMED(RGB_16Bit_LE_Interleaved_To_RGB_16Bit_BE_Interleaved),
    NAMED(YUV420_8Bit_Planar_To_YUV422_8Bit_Interleaved_2D_GPU),
    NAMED(YUV420_Interleaved_To_YUV420_Planar),
    NAMED(RGB_Planar_ToARGB_Interleaved),
};
// Views a list without copying it. N is deduced from the array, so the length follows the
// initialiser and is never written by hand; a bare pointer, which has lost its length, does not
// match.
template <size_t N>
constexpr std::span<const AVMPixelConversionFunction> List(const AVMPixelConversionFunction (&list)[N]) {
  // Only the first element is tested: {nullptr} becomes a span of size 0, while the three
  // functions of kWriting_v210 become a span of size 3. A null further back would be handed out as
  // if it were a function, so a null may only stand alone.
  return list[0] == nullptr ? std::span<const AVMPixelConversionFunction>()
                            : std::span<const AVMPixelConversionFunction>(list);
}
// Ties each pixel format to its reading list and then its writing list. Both have the same type,
// so swapping them in a row would still compile. The spans point into the static arrays above and
// stay valid when a row is copied. Each format has one row, and no row is empty on both sides.
const AVMPixelFormatConversionLists kLists[] = {
    {kAVMPixelFormat_2vuy, List(kReading_2vuy), List(kWriting_2vuy)},
    {kAVMPixelFormat_p442, List(kReading_p442), List(kWriting_p442)},
    {kAVMPixelFormat_y420, List(kReading_y420), List(kWriting_y420)},
    {kAVMPixelFormat_p411, List(kReading_p411), List(kWriting_p411)},
    {kAVMPixelFormat_v210, List(kReading_v210), List(kWriting_v210)},
    {kAVMPixelFormat_P210, List(kReading_P210), List(kWriting_P210)},
    {kAVMPixelFormat_v216, List(kReading_v216), List(kWriting_v216)},
    {kAVMPixelFormat_y416, List(kReading_y416), List(kWriting_y416)},
    {kAVMPixelFormat_p444, List(kReading_p444), List(kWriting_p444)},
    {kAVMPixelFormat_v410, List(kReading_v410), List(kWriting_v410)},
    {kAVMPixelFormat_P410, List(kReading_P410), List(kWriting_P410)},
    {kAVMPixelFormat_P412, List(kReading_P412), List(kWriting_P412)},
    {kAVMPixelFormat_r55p, List(kReading_r55p), List(kWriting_r55p)},
    {kAVMPixelFormat_L555, List(kReading_L555), List(kWriting_L555)},
    {kAVMPixelFormat_24RGB, List(kReading_24RGB), List(kWriting_24RGB)},
    {kAVMPixelFormat_24BG, List(kReading_24BG), List(kWriting_24BG)},
    {kAVMPixelFormat_p30g, List(kReading_p30g), List(kWriting_p30g)},
    {kAVMPixelFormat_32ARGB, List(kReading_32ARGB), List(kWriting_32ARGB)},
    {kAVMPixelFormat_b48r, List(kReading_b48r), List(kWriting_b48r)},
    {kAVMPixelFormat_r48p, List(kReading_r48p), List(kWriting_r48p)},
    {kAVMPixelFormat_b64a, List(kReading_b64a), List(kWriting_b64a)},
    {kAVMPixelFormat_420v, List(kReading_420v), List(kWriting_420v)},
    {kAVMPixelFormat_420f, List(kReading_420f), List(kWriting_420f)},
    {kAVMPixelFormat_BGRA, List(kReading_BGRA), List(kWriting_BGRA)},
};

}  // namespace

// Walks kLists from the front and answers the address of the first row with this code, so a second
// row for the same format would never be found. The row is static and is not the caller's to free.
const AVMPixelFormatConversionLists* AVMPixelConversionListsForPixelFormat(AVMPixelFormat code) {
  for (const AVMPixelFormatConversionLists& lists : kLists) {
    if (lists.format == code) return &lists;
  }
  // Null means a format without a row. A format that lacks one direction still gets its row, with
  // an empty span on that side: y420 answers eight reading functions and no writing ones.
  return nullptr;
}

// The span views the static kGPU, so it stays valid after the call and keeps that array's order.
std::span<const AVMPixelConversionFunction> AVMGPUAcceleratedConversionMethods() { return kGPU; }

// Compares addresses, so membership in kGPU decides and not the ending of the name:
// YUV420_8Bit_Planar_To_YUV422_8Bit_Interleaved_2D_GPU has an entry in kNames but gives false, as
// it is not in kGPU. Null gives false too, since kGPU holds no null.
bool AVMIsGPUAcceleratedConversionMethod(AVMPixelConversionFunction function) {
  for (AVMPixelConversionFunction gpu : kGPU) {
    if (gpu == function) return true;
  }
  return false;
}

// Also covers the functions that no format list offers, so this is the wider set to walk.
std::span<const AVMPixelConversionMethodName> AVMPixelConversionMethodNames() { return kNames; }

// Finds the entry by address. Distinct functions have distinct addresses, so at most one entry
// fits as long as none is entered twice. The text is a string literal: it stays valid until the
// process ends and must not be freed.
const char* AVMPixelConversionFunctionName(AVMPixelConversionFunction function) {
  for (const AVMPixelConversionMethodName& entry : kNames) {
    if (entry.function == function) return entry.name;
  }
  // A function without an entry ends here, as does a null one, so a caller that prints the name
  // has to be ready for null.
  return nullptr;
}
