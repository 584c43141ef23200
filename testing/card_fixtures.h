// Camera-card trees for format-detection tests: each card structure laid out
// in a temporary folder, with short real media files where an engine is asked
// (written with libav once per process and copied) and empty files where
// only names matter, plus byte builders for MXF properties and AVCHD MDPM
// timecode messages. Every tree can also be laid out with other letter case,
// as a card copied onto a case-sensitive file system may be.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vardelune_testing {

enum class CardMedia {
  Empty,     // an empty file
  Text,      // the entry's text
  Mp4,       // H.264 + AAC in MP4
  Mov,       // H.264 + PCM in QuickTime
  Mxf,       // MPEG-2 + PCM in MXF
  AudioMxf,  // PCM only in MXF
  Mts,       // H.264 in MPEG-TS with an "HDMV" registration and an MDPM timecode 01:02:03:04
  CanonMts,  // the same with AC-3 sound, Canon's MDPM header and a flagged frames byte: 12:45:21:02
  Png,       // a 64 × 32 PNG still
  R3D,       // a RED clip of 10 frames at 25 fps, timecode 01:00:00:00
  Folder,    // an empty folder
};

struct CardEntry {
  CardEntry(std::string relativePath, CardMedia kind = CardMedia::Empty, std::string contents = {})
      : path(std::move(relativePath)), media(kind), text(std::move(contents)) {}
  std::string path;  // relative to the card's root
  CardMedia media;
  std::string text;
};

// Lays the entries out below root. With otherCase, every letter of every
// path component is lower-cased (file and folder names alike). false when a
// file cannot be written.
bool BuildCardTree(const std::string& root, const std::vector<CardEntry>& entries, bool otherCase = false);
// The relative path as BuildCardTree lays it out.
std::string CardPath(const std::string& relative, bool otherCase);
// The path of a generated media file of the kind (made once per process);
// empty when it cannot be made.
std::string CardMediaFile(CardMedia media);

// --- card layouts (relative paths as the cameras write them) ---
std::vector<CardEntry> XdcamExCard();                              // BPAV/CLPR/851_0001_01 …, M01.XML sidecars
std::vector<CardEntry> XdcamHdCard();                              // Clip/, Sub/ and XDROOT/Clip
std::vector<CardEntry> AvchdCard(bool avfInfo, bool canonFolder);  // PRIVATE/AVCHD/BDMV/STREAM + CLIPINF
std::vector<CardEntry> P2Card();                                   // CONTENTS/VIDEO, AUDIO 00-04, CLIP, ICON, PROXY
std::vector<CardEntry> VaricamCard();                              // CONTENTS/AVCLIP, CLIP
std::vector<CardEntry> CanonXfCard();                              // CONTENTS/CLIPS001/<clip>/…XF…MXF
std::vector<CardEntry> CanonEosCard();                             // DCIM/100EOS5D, DCIM/100CANON
std::vector<CardEntry> JvcCard();                                  // PRIVATE/JVC/BPAV and CQAV/CLIP + INFO
std::vector<CardEntry> GoProCard();                                // DCIM/100GOPRO
// `count` frames <folder>/<folder>_0000000.<extension>, with a sidecar N.XML when given.
std::vector<CardEntry> FrameFolder(const std::string& folder, int count, const std::string& extension,
                                   CardMedia media = CardMedia::Empty, const std::string& sidecar = {});
std::vector<CardEntry> RedMagazine();
// ARRI raw clip A001C003 (three .ari frames, WAV files beside them and in a
// sibling "wav" folder, sidecar A001C003.XML) and CinemaDNG clip CLIP_0001
// (three .dng frames, one WAV file).
std::vector<CardEntry> ArriRawCard();
std::vector<CardEntry> CinemaDngCard();  // A001.RDM/<clip>.RDC with R3D spans and a proxy movie

// An XDCAM sidecar (<clip>M01.XML) whose LTC table starts at `value`
// (frames, seconds, minutes, hours as two digits each) at tcFps `fps`.
std::string LtcSidecar(const std::string& value, const std::string& fps);

// --- byte builders ---
// An MXF-like byte file: the partition key at keyOffset, then each property
// as tag, length and value at its offset (after the previous one when the
// offset is 0), padded with zeros to at least size bytes.
struct MxfProperty {
  uint16_t tag = 0;
  std::vector<uint8_t> value;
  uint64_t offset = 0;
};
std::vector<uint8_t> SyntheticMxfBytes(uint64_t keyOffset, const std::vector<MxfProperty>& properties,
                                       uint64_t size = 0);
std::vector<uint8_t> BigEndian(uint64_t value, int bytes);
// The common properties of a clip: timecode component base, drop flag and
// start frame count, index edit rate and duration.
std::vector<MxfProperty> MxfClipProperties(uint16_t roundedBase, bool drop, uint64_t startFrames,
                                           uint32_t editRateNumerator, uint32_t editRateDenominator, uint64_t duration);

// An SEI message with an MDPM timecode entry (frames, seconds, minutes,
// hours as bytes), as AVCHD cameras write it.
std::vector<uint8_t> MdpmSei(uint8_t payloadSize, uint8_t entryCount, const std::vector<uint8_t>& timecodeBytes);
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Makes an MPEG transport stream of 188-byte packets look as AVCHD cameras
// write theirs: a registration descriptor "HDMV" on the H.264 stream of every
// PMT, and one null packet holding the SEI message (an MDPM timecode, see
// MdpmSei) after the first PMT. False when no PMT holds an H.264 stream.
bool MakeAvchdStream(std::vector<uint8_t>& ts, const std::vector<uint8_t>& sei);

}  // namespace vardelune_testing
