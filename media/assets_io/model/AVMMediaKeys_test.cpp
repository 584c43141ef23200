/*
 * Pins the option key table to a fixed list of strings, so that a changed, moved, added or dropped
 * entry makes the test fail. It compares the table with the list by position, then checks that no
 * string occurs twice and that the expected constants stand at both ends.
 */
#include "media/assets_io/model/AVMMediaKeys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

// The key strings are shared with other processes: every one, in order.
TEST(AVMMediaKeys, KeyStringsAreTheSharedVocabulary) {
  // The strings are spelled out instead of taken from the constants: comparing the constants with
  // themselves would pass after any edit. Letter case counts too, as in "TimecodeFrameRate" with
  // its capital T.
  const char* const expected[] = {"playbackFile",
                                  "colorTransformer",
                                  "colorTransformerMoniker",
                                  "scaleFactor",
                                  "gpuAcceleration",
                                  "configureForPlayback",
                                  "desiredOutputFormat",
                                  "formatType",
                                  "timeRangeDictionaries",
                                  "timeRangeKey",
                                  "playbackSizing",
                                  "actualSize",
                                  "halfSize",
                                  "fitToScreen",
                                  "inputDimensions",
                                  "decodedDimensions",
                                  "desiredOutputDimensions",
                                  "timeDisplayKey",
                                  "loopPlaybackKey",
                                  "secondsToBufferKey",
                                  "desiredBufferSize",
                                  "inputFrameClassKey",
                                  "imageResizeTypeKey",
                                  "imageCropAnchorKey",
                                  "sampleMediaBufferKey",
                                  "inputEssenceKey",
                                  "outputEssenceKey",
                                  "inputToOutputBridgeKey",
                                  "passThroughKey",
                                  "avAssetReaderTrackOutputSettingsKey",
                                  "avAssetWriterInputSettingsKey",
                                  "preferredExtensionKey",
                                  "videoFormatKey",
                                  "audioFormatKey",
                                  "restrictedVideoBitRateKey",
                                  "encoderProfileKey",
                                  "encoderColorPrimariesKey",
                                  "encoderYCbCrMatrixKey",
                                  "encoderTransferFunctionKey",
                                  "encoderGammaLevelKey",
                                  "fileTypeKey",
                                  "omitAudioKey",
                                  "omitLPCMAudioBitDepthsKey",
                                  "tempDirectory",
                                  "numericFrameRate",
                                  "dropFrame",
                                  "bufferSupplyParadigmKey",
                                  "maintainComponentTimecodesKey",
                                  "TimecodeFrameRate",
                                  "EncodedStartTimecode"};
  const auto keys = AVMMediaOptionKeys();
  // This has to be an ASSERT: it ends the test on a size mismatch, before the loop could index
  // past the end of `expected`.
  ASSERT_EQ(keys.size(), std::size(expected));
  std::set<std::string> distinct;
  for (size_t i = 0; i < keys.size(); ++i) {
    // STREQ compares the characters, not the pointers, and a failure prints the name of the
    // constant concerned.
    EXPECT_STREQ(keys[i].key, expected[i]) << keys[i].constantName;
    // Stored as std::string so that the set orders by text; a set of const char* would compare
    // addresses and could miss equal strings.
    distinct.insert(keys[i].key);
  }
  // A repeated string is stored once, so a single duplicate among 50 keys would leave 49 here.
  EXPECT_EQ(distinct.size(), keys.size());
  // The loop checks only the strings; these two lines check constant names, at the first and last
  // entries.
  EXPECT_EQ(keys.front().constantName, "kAVMPlaybackFilePathKey");
  EXPECT_EQ(keys.back().constantName, "kAVMTimecodeEncodedStartTime");
}
