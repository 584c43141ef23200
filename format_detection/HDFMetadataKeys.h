// Keys of the metadata dictionaries: display labels, the text that marks a
// value that is not known, and the per-track audio keys. The key is the text.
#pragma once

// Names the entries that the format utilities write into metadata dictionaries and that readers
// look up. Since each key is its own display text, rewording one changes both what a user sees and
// which entry is found, and metadata archived under the old text no longer matches. Some tests
// look entries up by the literal text and have to change along with it. The first constant is a
// value to store, not a key.
inline constexpr const char* kHDFMetadataValueUnknown = "Unknown";
inline constexpr const char* kHDFMediaMetadataFileURL = "Media File";
inline constexpr const char* kHDFMediaMetadataSize = "Size";
inline constexpr const char* kHDFMediaMetadataCreationDate = "Creation Date";
inline constexpr const char* kHDFMediaMetadataModificationDate = "Date Last Modified";
// Holds a number, for example 12.5, not formatted text.
inline constexpr const char* kHDFMediaMetadataDuration = "Duration";
inline constexpr const char* kHDFMediaMetadataManufacturer = "Manufacturer";
inline constexpr const char* kHDFMediaMetadataMediaFormat = "Media Format";
// Holds a nested dictionary, such as the ClipName and Shooter entries of a VariCam clip.
inline constexpr const char* kHDFMediaMetadataAdditionalMetadata = "Additional Metadata";
inline constexpr const char* kHDFMediaPlaybackUtility = "Playback Utility";
inline constexpr const char* kHDFMediaFormatUtility = "Format Utility";
inline constexpr const char* kHDFMediaMetadataVideoInfoDictionary = "Video Info";
// Holds a boxed size. The P2 utility replaces the coded size with one that fits the aspect ratio
// of the clip's XML.
inline constexpr const char* kHDFMediaMetadataDimensions = "Dimensions";
inline constexpr const char* kHDFMediaMetadataFrameRate = "Frame Rate";
// Holds text such as "01:00:00:00".
inline constexpr const char* kHDFMediaMetadataTextualStartTimecode = "Start Timecode";
inline constexpr const char* kHDFMediaMetadataEncodedStartTimecode = "Encoded Start Timecode";
inline constexpr const char* kHDFMediaMetadataVideoBitRate = "Video Bit Rate";
inline constexpr const char* kHDFMediaMetadataTotalFrames = "Total Frames";
inline constexpr const char* kHDFMediaMetadataDropFrame = "Drop Frame";
inline constexpr const char* kHDFMediaMetadataVideoCodecId = "Video Codec Id";
inline constexpr const char* kHDFMediaMetadataVideoFormatName = "Video Format";
inline constexpr const char* kHDFMediaMetadataVideoPixelFormat = "Video Pixel Format";
inline constexpr const char* kHDFMediaMetadataVideoColorSpaceName = "Video Color Space";
inline constexpr const char* kHDFMediaMetadataAudioInfoDictionary = "Audio Info";
inline constexpr const char* kHDFMediaMetadataAudioTrackDictionaries = "Audio Tracks";
inline constexpr const char* kHDFMediaMetadataNumberOfAudioChannels = "Audio Channels";
inline constexpr const char* kHDFMediaMetadataAudioSampleRate = "Sample Rate";
// Holds an array of file URLs; the P2 utility sets it even when no audio file is found, so an
// empty array is a normal value.
inline constexpr const char* kHDFMediaMetadataExternalAudioURLs = "External Audio URLs";
inline constexpr const char* kHDFMediaMetadataExternalAudioInfoDictionary = "External Audio Dictionary";
inline constexpr const char* kHDFMediaMetadataAudioBitRate = "Audio Bit Rate";
inline constexpr const char* kHDFMediaMetadataAudioBitDepth = "Audio Bit Depth";
inline constexpr const char* kHDFMediaMetadataAudioFormatName = "Audio Format";
inline constexpr const char* kHDFMediaMetadataAudioDuration = "Audio Duration";
