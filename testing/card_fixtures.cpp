/*
 * Builds miniature camera cards on disk and the byte sequences that stand in for camera metadata.
 * The card functions only return lists of CardEntry; nothing is written until BuildCardTree walks
 * a list, creates the folders, writes text and empty files directly and copies real media from
 * CardMediaFile. CardMediaFile encodes each kind on first request through MakeMedia and keeps the
 * result in a static map under a mutex, so later trees cost only a copy. The AVCHD kinds take a
 * longer path: a plain transport stream is written, read back, patched by MakeAvchdStream with a
 * message from MdpmSei, and saved under its final name.
 */
#include "testing/card_fixtures.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "testing/media_fixtures.h"
#include "testing/red_test_clip.h"

namespace vardelune_testing {

namespace {

namespace fs = std::filesystem;

// MdpmSei writes these 16 bytes directly ahead of the "MDPM" letters.
const std::vector<uint8_t> kMdpmIdentifier = {0x17, 0xEE, 0x8C, 0x60, 0xF8, 0x4D, 0x11, 0xD9,
                                              0x8C, 0xD6, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

// The CRC of MPEG-2 program tables: highest bit first, starting from all ones, with no final
// inversion. The bit order and the start value both matter, since a demuxer drops a table whose
// checksum does not match.
uint32_t MpegCrc32(const uint8_t* bytes, size_t length) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc ^= static_cast<uint32_t>(bytes[i]) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
  }
  return crc;
}

// A file that cannot be opened gives an empty vector, which MakeAvchdStream then rejects for its
// size.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The PID is 13 bits wide: the low five bits of byte 1, then byte 2. The mask removes the flags
// above it, among them 0x40, which marks the start of a section.
uint16_t PidOf(const uint8_t* packet) { return static_cast<uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]); }

}  // namespace

// Works in place and in two passes: the PAT gives the PID of the PMT, then each matching PMT
// packet is extended. A false result can leave ts partly changed, so callers should discard it.
bool MakeAvchdStream(std::vector<uint8_t>& ts, const std::vector<uint8_t>& sei) {
  constexpr size_t kPacket = 188;
  if (ts.size() < kPacket || ts.size() % kPacket != 0) return false;
  int pmtPid = -1;
  for (size_t at = 0; at + kPacket <= ts.size() && pmtPid < 0; at += kPacket) {
    const uint8_t* p = &ts[at];
    if (PidOf(p) == 0 && (p[1] & 0x40)) {
      // Skips the 4-byte packet header, the pointer byte and as many bytes as the pointer says.
      // Bytes 10 and 11 of the section then hold the PID of the first program listed.
      const uint8_t* section = p + 5 + p[4];
      pmtPid = ((section[10] & 0x1F) << 8) | section[11];
    }
  }
  if (pmtPid < 0) return false;
  size_t firstPmt = 0;
  bool patched = false;
  for (size_t at = 0; at + kPacket <= ts.size(); at += kPacket) {
    uint8_t* p = &ts[at];
    // Only packets that start a section and carry no adaptation field are handled, because the
    // section address below counts from a bare 4-byte header.
    if (PidOf(p) != pmtPid || !(p[1] & 0x40) || (p[3] & 0x20)) continue;
    uint8_t* section = p + 5 + p[4];
    const size_t sectionLength = ((section[1] & 0x0F) << 8) | section[2];
    const size_t programInfo = ((section[10] & 0x0F) << 8) | section[11];
    size_t es = 12 + programInfo;
    // The section length counts what follows its own field, CRC included. With one stream and no
    // descriptors it is 18, so the streams run from 12 to 17 and the CRC fills 17 to 20.
    const size_t end = 3 + sectionLength - 4;  // before the CRC
    while (es + 5 <= end) {
      const uint8_t streamType = section[es];
      const size_t infoLength = ((section[es + 3] & 0x0F) << 8) | section[es + 4];
      if (streamType == 0x1B) {
        const uint8_t descriptor[] = {0x05, 0x04, 'H', 'D', 'M', 'V'};
        const size_t insertAt = es + 5;
        // The section can grow only into the stuffing behind it in the same packet; without 6
        // spare bytes the whole call fails.
        const size_t used = static_cast<size_t>(section - p) + 3 + sectionLength;
        if (used + sizeof(descriptor) > kPacket) return false;
        // Source and target overlap by all but 6 bytes, so the tail, old CRC included, is moved
        // from its end backwards.
        std::copy_backward(section + insertAt, section + 3 + sectionLength, section + 3 + sectionLength + 6);
        std::copy(descriptor, descriptor + 6, section + insertAt);
        // Both enclosing lengths grow by 6 while the upper four bits of their first bytes are
        // kept. In the example above the stream's descriptor length goes from 0 to 6 and the
        // section length from 18 to 24.
        const size_t newInfo = infoLength + 6;
        section[es + 3] = static_cast<uint8_t>((section[es + 3] & 0xF0) | (newInfo >> 8));
        section[es + 4] = static_cast<uint8_t>(newInfo);
        const size_t newLength = sectionLength + 6;
        section[1] = static_cast<uint8_t>((section[1] & 0xF0) | (newLength >> 8));
        section[2] = static_cast<uint8_t>(newLength);
        // Must come after both lengths are updated, as the checksum covers them. For a section
        // length of 24 it runs over bytes 0 to 22 and is stored at 23 to 26.
        const uint32_t crc = MpegCrc32(section, 3 + newLength - 4);
        uint8_t* crcAt = section + 3 + newLength - 4;
        crcAt[0] = static_cast<uint8_t>(crc >> 24);
        crcAt[1] = static_cast<uint8_t>(crc >> 16);
        crcAt[2] = static_cast<uint8_t>(crc >> 8);
        crcAt[3] = static_cast<uint8_t>(crc);
        if (!patched) firstPmt = at;
        patched = true;
        break;
      }
      es += 5 + infoLength;
    }
  }
  if (!patched) return false;
  // PID 0x1FFF marks a null packet, which demuxers discard, so the message is there for a reader
  // of the raw bytes without disturbing the H.264 stream. The message must fit in the 184 bytes
  // after the header; those from MdpmSei with four timecode bytes take 39.
  std::vector<uint8_t> nullPacket(kPacket, 0xFF);
  nullPacket[0] = 0x47;
  nullPacket[1] = 0x1F;
  nullPacket[2] = 0xFF;
  nullPacket[3] = 0x10;
  std::copy(sei.begin(), sei.end(), nullPacket.begin() + 4);
  ts.insert(ts.begin() + static_cast<std::ptrdiff_t>(firstPmt + kPacket), nullPacket.begin(), nullPacket.end());
  return true;
}

namespace {

// The size and frame count set first are defaults that single cases override. Kinds without
// generated media, such as Folder, end in the default branch and give false.
bool MakeMedia(CardMedia media, const std::string& path) {
  TestMovieOptions options;
  options.frameCount = 5;
  options.width = 64;
  options.height = 64;
  switch (media) {
    case CardMedia::Mp4:
      options.container = "mp4";
      return WriteTestMovie(path, options);
    case CardMedia::Mov:
      options.container = "mov";
      options.audioEncoder = "pcm_s16le";
      return WriteTestMovie(path, options);
    case CardMedia::Mxf:
      options.container = "mxf";
      options.videoEncoder = "mpeg2video";
      options.audioEncoder = "pcm_s16le";
      options.width = 720;
      options.height = 576;
      options.channels = 1;
      return WriteTestMovie(path, options);
    case CardMedia::AudioMxf:
      // One PCM channel per file, as P2 cards keep their audio.
      options.container = "mxf_opatom";
      options.videoEncoder.clear();
      options.audioEncoder = "pcm_s16le";
      options.channels = 1;
      options.timecode.clear();
      return WriteTestMovie(path, options);
    case CardMedia::Mts: {
      options.container = "mpegts";
      options.audioEncoder.clear();
      options.frameCount = 10;
      // The unpatched stream goes to a side file, and the final path is written only once patching
      // has succeeded.
      if (!WriteTestMovie(path + ".raw", options)) return false;
      auto ts = ReadAll(path + ".raw");
      return MakeAvchdStream(ts, MdpmSei(0x1F, 2, {0x04, 0x03, 0x02, 0x01})) && WriteBytes(path, ts);
    }
    case CardMedia::CanonMts: {
      // With AC-3 sound, as AVCHD cameras record it.
      options.container = "mpegts";
      options.audioEncoder = "ac3";
      options.frameCount = 10;
      if (!WriteTestMovie(path + ".raw", options)) return false;
      auto ts = ReadAll(path + ".raw");
      // Canon's header; the frames byte 0x42 is frame 02 with a flag bit.
      return MakeAvchdStream(ts, MdpmSei(0x4C, 0x0B, {0x42, 0x21, 0x45, 0x12})) && WriteBytes(path, ts);
    }
    case CardMedia::Png:
      options.container = "image2";
      options.videoEncoder = "png";
      options.audioEncoder.clear();
      options.timecode.clear();
      options.frameCount = 1;
      options.height = 32;
      return WriteTestMovie(path, options);
    case CardMedia::R3D: {
      REDTestClipSpec spec;
      spec.timecode = "01:00:00:00";
      return WriteREDTestClip(path, spec);
    }
    default:
      return false;
  }
}

}  // namespace

// The lock is held while encoding, so two threads asking for the same kind cannot write the same
// file at once. The file name is only a number, such as media2 for Mp4, with no extension.
std::string CardMediaFile(CardMedia media) {
  static std::mutex mutex;
  static std::map<CardMedia, std::string> made;
  static TemporaryFolder folder;
  std::lock_guard lock(mutex);
  const auto found = made.find(media);
  if (found != made.end()) return found->second;
  const std::string path = folder.file("media" + std::to_string(static_cast<int>(media)));
  const std::string result = MakeMedia(media, path) ? path : std::string();
  // Failures are stored too, as an empty path, so a kind that failed once is not tried again in
  // this process.
  made[media] = result;
  return result;
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes beyond ASCII can have.
std::string CardPath(const std::string& relative, bool otherCase) {
  if (!otherCase) return relative;
  std::string path = relative;
  for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return path;
}

// Entries are laid out in order, and a later entry with the same path replaces the file of an
// earlier one. Only the relative part changes case; root is used as given. On failure the files
// already written stay in place.
bool BuildCardTree(const std::string& root, const std::vector<CardEntry>& entries, bool otherCase) {
  std::error_code error;
  for (const auto& entry : entries) {
    const fs::path target = fs::path(root) / CardPath(entry.path, otherCase);
    if (entry.media == CardMedia::Folder) {
      fs::create_directories(target, error);
      // The error code is tested, not the return value, because create_directories also returns
      // false when the folder already exists.
      if (error) return false;
      continue;
    }
    fs::create_directories(target.parent_path(), error);
    if (error) return false;
    // Both kinds write the entry's text; an Empty entry normally has none, which leaves a file of
    // zero bytes.
    if (entry.media == CardMedia::Empty || entry.media == CardMedia::Text) {
      std::ofstream out(target, std::ios::binary);
      out << entry.text;
      if (!out) return false;
      continue;
    }
    const std::string source = CardMediaFile(entry.media);
    if (source.empty() || !fs::copy_file(source, target, fs::copy_options::overwrite_existing, error)) return false;
  }
  return true;
}

// The digits run from frames to hours, so "12302010" means 10:20:30:12. Only the first table entry
// uses the argument; the closing one at frame 4 is fixed. Neither argument is escaped for XML.
std::string LtcSidecar(const std::string& value, const std::string& fps) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<NonRealTimeMeta xmlns=\"urn:schemas-professionalDisc:nonRealTimeMeta:ver.1.30\">\n"
         "<Duration value=\"5\"/>\n"
         "<LtcChangeTable tcFps=\"" +
         fps +
         "\" halfStep=\"false\">\n"
         "<LtcChange frameCount=\"0\" value=\"" +
         value +
         "\" status=\"increment\"/>\n"
         "<LtcChange frameCount=\"4\" value=\"47000001\" status=\"end\"/>\n"
         "</LtcChangeTable>\n"
         "</NonRealTimeMeta>\n";
}

// Two clips have sidecars that share a start value but differ in rate, 30 and 25, and 851_0002_01
// has none. The DEEP movie lies one level lower than the others, and ABC lacks the number groups
// of the other names.
std::vector<CardEntry> XdcamExCard() {
  return {
      {"BPAV/CLPR/851_0001_01/851_0001_01.MP4", CardMedia::Mp4},
      {"BPAV/CLPR/851_0001_01/851_0001_01M01.XML", CardMedia::Text, LtcSidecar("43000001", "30")},
      {"BPAV/CLPR/851_0001_01/851_0001_01.SMI", CardMedia::Empty},
      {"BPAV/CLPR/851_0001_02/851_0001_02.MP4", CardMedia::Mp4},
      {"BPAV/CLPR/851_0001_02/851_0001_02M01.XML", CardMedia::Text, LtcSidecar("43000001", "25")},
      {"BPAV/CLPR/851_0002_01/851_0002_01.MP4", CardMedia::Mp4},
      {"BPAV/CLPR/851_0002_01/DEEP/851_0002_01.MP4", CardMedia::Mp4},
      {"BPAV/CLPR/ABC/ABC.MP4", CardMedia::Mp4},
  };
}

// Clip0001 and Clip0002 occur both at the root and below XDROOT, so a file name alone does not
// identify an entry.
std::vector<CardEntry> XdcamHdCard() {
  return {
      {"Clip/Clip0001.MXF", CardMedia::Mxf},        {"Clip/Clip0002.MXF", CardMedia::Mxf},
      {"Clip/C0001.MXF", CardMedia::Mxf},           {"Sub/Clip0001S01.MXF", CardMedia::Mxf},
      {"General/G0001.MXF", CardMedia::Mxf},        {"XDROOT/Clip/Clip0001.MXF", CardMedia::Mxf},
      {"XDROOT/Clip/Clip0002.MXF", CardMedia::Mxf},
  };
}

// Both flags only add entries; the two streams and their CPI files are the same in every variant.
std::vector<CardEntry> AvchdCard(bool avfInfo, bool canonFolder) {
  std::vector<CardEntry> entries = {
      {"PRIVATE/AVCHD/BDMV/STREAM/00000.MTS", CardMedia::Mts},
      {"PRIVATE/AVCHD/BDMV/STREAM/00001.MTS", CardMedia::Mts},
      {"PRIVATE/AVCHD/BDMV/CLIPINF/00000.CPI", CardMedia::Empty},
      {"PRIVATE/AVCHD/BDMV/CLIPINF/00001.CPI", CardMedia::Empty},
  };
  if (avfInfo) {
    for (const char* name : {"AVIN0001.BNP", "AVIN0001.INP", "AVIN0001.INT"})
      entries.push_back({std::string("PRIVATE/AVF_INFO/") + name, CardMedia::Empty});
  }
  // A folder with nothing in it needs its own entry, since other folders arise only as parents of
  // files.
  if (canonFolder) entries.push_back({"PRIVATE/AVCHD/CANON", CardMedia::Folder});
  return entries;
}

// Clip 0001AB is complete, with five audio files numbered 00 to 04, while 0002CD has a video file
// and nothing else.
std::vector<CardEntry> P2Card() {
  return {
      {"CONTENTS/VIDEO/0001AB.MXF", CardMedia::Mxf},
      {"CONTENTS/VIDEO/0002CD.MXF", CardMedia::Mxf},
      {"CONTENTS/AUDIO/0001AB00.MXF", CardMedia::AudioMxf},
      {"CONTENTS/AUDIO/0001AB01.MXF", CardMedia::AudioMxf},
      {"CONTENTS/AUDIO/0001AB02.MXF", CardMedia::AudioMxf},
      {"CONTENTS/AUDIO/0001AB03.MXF", CardMedia::AudioMxf},
      {"CONTENTS/AUDIO/0001AB04.MXF", CardMedia::AudioMxf},
      {"CONTENTS/CLIP/0001AB.XML", CardMedia::Text,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<P2Main>\n<ClipContent>\n<ClipName>0001AB</ClipName>\n"
       "<VideoFormat>\n<AspectRatio>16:9</AspectRatio>\n</VideoFormat>\n</ClipContent>\n</P2Main>\n"},
      {"CONTENTS/ICON/0001AB.BMP", CardMedia::Empty},
      {"CONTENTS/PROXY/0001AB.MP4", CardMedia::Mp4},
  };
}

// The XML holds two Shooter elements with an empty Group between them, so a reader meets the same
// tag twice.
std::vector<CardEntry> VaricamCard() {
  return {
      {"CONTENTS/AVCLIP/0001XY.MXF", CardMedia::Mxf},
      {"CONTENTS/CLIP/0001XY.XML", CardMedia::Text,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VarMain>\n  <ClipName>0001XY</ClipName>\n"
       "  <Shooter>Ana</Shooter>\n  <Group>\n  </Group>\n  <Shooter>Bo</Shooter>\n</VarMain>\n"},
  };
}

// AA0001 has two files, XF01 and XF02. In the last entry XF is part of the folder name and not of
// the file name.
std::vector<CardEntry> CanonXfCard() {
  return {
      {"CONTENTS/CLIPS001/AA0001/AA0001XF01.MXF", CardMedia::Mxf},
      {"CONTENTS/CLIPS001/AA0001/AA0001XF02.MXF", CardMedia::Mxf},
      {"CONTENTS/CLIPS001/AA0002/AA0002XF01.MXF", CardMedia::Mxf},
      {"CONTENTS/CLIPS001/XF0003/AB000301.MXF", CardMedia::Mxf},
  };
}

// Only MVI_0001 has a THM file beside it, and the still image shares the folder with the movies.
std::vector<CardEntry> CanonEosCard() {
  return {
      {"DCIM/100EOS5D/MVI_0001.MOV", CardMedia::Mov}, {"DCIM/100EOS5D/MVI_0001.THM", CardMedia::Empty},
      {"DCIM/100EOS5D/MVI_0002.MOV", CardMedia::Mov}, {"DCIM/100EOS5D/IMG_0003.JPG", CardMedia::Empty},
      {"DCIM/100CANON/MVI_0100.MOV", CardMedia::Mov},
  };
}

// Holds two separate structures, BPAV and CQAV. In each, only the first clip has an XML file; the
// one in CQAV has a space after the digits of its timecode.
std::vector<CardEntry> JvcCard() {
  return {
      {"PRIVATE/JVC/BPAV/CLPR/JVC_0001_01/JVC_0001_01.MP4", CardMedia::Mp4},
      {"PRIVATE/JVC/BPAV/CLPR/JVC_0001_01/JVC_0001_01M01.XML", CardMedia::Text, LtcSidecar("12302010", "25")},
      {"PRIVATE/JVC/BPAV/CLPR/JVC_0001_02/JVC_0001_02.MP4", CardMedia::Mp4},
      {"PRIVATE/JVC/CQAV/CLIP/A001_0001.MOV", CardMedia::Mov},
      {"PRIVATE/JVC/CQAV/CLIP/A001_0002.MOV", CardMedia::Mov},
      {"PRIVATE/JVC/CQAV/CLIP/B002_0001.MOV", CardMedia::Mov},
      {"PRIVATE/JVC/CQAV/CLIP/README.TXT", CardMedia::Empty},
      {"PRIVATE/JVC/CQAV/INFO/A001_0001.XML", CardMedia::Text,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Clip>\n<TimeCode startTc=\"T10203004 \" dropFrame=\"TRUE\"/>\n"
       "</Clip>\n"},
  };
}

// GP010001 and GOPR0001 share their last four digits. The other names vary the prefix, its case
// and the underscore, and one movie lies outside DCIM.
std::vector<CardEntry> GoProCard() {
  return {
      {"DCIM/100GOPRO/GOPR0001.MP4", CardMedia::Mp4},   {"DCIM/100GOPRO/GP010001.MP4", CardMedia::Mp4},
      {"DCIM/100GOPRO/GOPR0002.MP4", CardMedia::Mp4},   {"DCIM/100GOPRO/GOPR0001.THM", CardMedia::Empty},
      {"DCIM/100GOPRO/GOPR0001.LRV", CardMedia::Empty}, {"DCIM/100GOPRO/CLIP0001.MP4", CardMedia::Mp4},
      {"DCIM/100GOPRO/GoPro_0003.MP4", CardMedia::Mp4}, {"DCIM/100GOPRO/GOPRO_0004.MP4", CardMedia::Mp4},
      {"MOVIES/100GOPRO/GOPR0001.MP4", CardMedia::Mp4},
  };
}

// Frame and sidecar names repeat the last part of the folder path. A folder without a slash works
// too, because npos + 1 wraps to 0 and the whole string is taken.
std::vector<CardEntry> FrameFolder(const std::string& folder, int count, const std::string& extension, CardMedia media,
                                   const std::string& sidecar) {
  std::vector<CardEntry> entries;
  const std::string name = folder.substr(folder.rfind('/') + 1);
  for (int i = 0; i < count; ++i) {
    std::string number = std::to_string(i);
    // Pads to seven digits, so 12 becomes 0000012. The count must not exceed 10,000,000: with an
    // eighth digit the subtraction would wrap around.
    number.insert(0, 7 - number.size(), '0');
    entries.push_back({folder + "/" + name + "_" + number + "." + extension, media});
  }
  if (!sidecar.empty()) entries.push_back({folder + "/" + name + ".XML", CardMedia::Text, sidecar});
  return entries;
}

// The extra sound entries differ in where ".wav" stands: as a plain ending, before ".bak", in
// capitals, and in the sibling folder. A002C001 is a second clip of one frame without a sidecar.
std::vector<CardEntry> ArriRawCard() {
  auto entries = FrameFolder("CARD/A001C003", 3, "ari", CardMedia::Empty,
                             "<clip><project_rate>25</project_rate><start_tc>01:02:03:04</start_tc></clip>");
  entries.push_back({"CARD/A001C003/A001C003.wav"});
  entries.push_back({"CARD/A001C003/take1.wav.bak"});
  entries.push_back({"CARD/A001C003/TAKE2.WAV"});
  entries.push_back({"CARD/wav/A001C003_sound.wav"});
  entries.push_back({"CARD/A002C001/A002C001_0000000.ari"});
  return entries;
}

// The file in the sibling wav folder does not carry the clip's name, unlike the one beside the
// frames.
std::vector<CardEntry> CinemaDngCard() {
  auto entries = FrameFolder("DNG/CLIP_0001", 3, "dng");
  entries.push_back({"DNG/CLIP_0001/CLIP_0001.wav"});
  entries.push_back({"DNG/wav/other.wav"});
  return entries;
}

// C001 has two R3D spans, which are copies of one generated file and so hold the same timecode.
// One movie lies in the magazine but outside a clip folder, and clip.r3d is an empty file at the
// root.
std::vector<CardEntry> RedMagazine() {
  return {
      {"A001.RDM/A001_C001_0101AB.RDC/A001_C001_0101AB_001.R3D", CardMedia::R3D},
      {"A001.RDM/A001_C001_0101AB.RDC/A001_C001_0101AB_002.R3D", CardMedia::R3D},
      {"A001.RDM/A001_C001_0101AB.RDC/A001_C001_0101AB_F.mov", CardMedia::Mov},
      {"A001.RDM/A001_C001_0101AB.RDC/A001_C001_0101AB_M.txt", CardMedia::Empty},
      {"A001.RDM/A001_C002_0101CD.RDC/A001_C002_0101CD_001.R3D", CardMedia::R3D},
      {"A001.RDM/loose.mov", CardMedia::Mov},
      {"B001.RDM/B001_C001_0202EF.RDC/B001_C001_0202EF_001.R3D", CardMedia::R3D},
      {"clip.r3d", CardMedia::Empty},
  };
}

// Fills from the last byte to the first, so 300 in two bytes gives 01 2C. Higher bytes that do not
// fit are dropped.
std::vector<uint8_t> BigEndian(uint64_t value, int bytes) {
  std::vector<uint8_t> out(static_cast<size_t>(bytes));
  for (int i = bytes - 1; i >= 0; --i) {
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(value);
    value >>= 8;
  }
  return out;
}

// Each record is a 2-byte tag, a 2-byte length and the value, so a value must stay below 65,536
// bytes. With the key at 0, a first property of two bytes and offset 0 takes bytes 16 to 21.
std::vector<uint8_t> SyntheticMxfBytes(uint64_t keyOffset, const std::vector<MxfProperty>& properties, uint64_t size) {
  std::vector<uint8_t> bytes(keyOffset, 0);
  const uint8_t key[] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                         0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};
  bytes.insert(bytes.end(), key, key + sizeof(key));
  for (const auto& property : properties) {
    if (property.offset > bytes.size()) bytes.resize(property.offset, 0);
    std::vector<uint8_t> record = BigEndian(property.tag, 2);
    const auto length = BigEndian(property.value.size(), 2);
    record.insert(record.end(), length.begin(), length.end());
    record.insert(record.end(), property.value.begin(), property.value.end());
    // An offset of 0 means "append", so a record cannot be placed at the very start. An offset
    // inside the bytes already written overwrites them, the key included.
    const size_t at = property.offset ? property.offset : bytes.size();
    if (bytes.size() < at + record.size()) bytes.resize(at + record.size(), 0);
    std::copy(record.begin(), record.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  }
  // The size is a minimum: longer content is never cut.
  if (bytes.size() < size) bytes.resize(size, 0);
  return bytes;
}

// The offsets stay 0, so SyntheticMxfBytes appends the records in this order, 47 bytes in all. The
// edit rate is two 4-byte numbers in one value: 30000/1001 becomes 00 00 75 30 00 00 03 E9.
std::vector<MxfProperty> MxfClipProperties(uint16_t roundedBase, bool drop, uint64_t startFrames,
                                           uint32_t editRateNumerator, uint32_t editRateDenominator,
                                           uint64_t duration) {
  std::vector<uint8_t> editRate = BigEndian(editRateNumerator, 4);
  const auto denominator = BigEndian(editRateDenominator, 4);
  editRate.insert(editRate.end(), denominator.begin(), denominator.end());
  return {
      {0x1502, BigEndian(roundedBase, 2)}, {0x1503, {static_cast<uint8_t>(drop ? 1 : 0)}},
      {0x1501, BigEndian(startFrames, 8)}, {0x3F0B, editRate},
      {0x0202, BigEndian(duration, 8)},
  };
}

// The size and count are written as given and not checked against the content. Two entries of five
// bytes match a count of 2 and a size of 16 + 4 + 1 + 2 × 5 = 31, or 0x1F.
std::vector<uint8_t> MdpmSei(uint8_t payloadSize, uint8_t entryCount, const std::vector<uint8_t>& timecodeBytes) {
  // Start code, then NAL type 6 (SEI) and payload type 5 (unregistered user data).
  std::vector<uint8_t> sei = {0x00, 0x00, 0x00, 0x01, 0x06, 0x05, payloadSize};
  sei.insert(sei.end(), kMdpmIdentifier.begin(), kMdpmIdentifier.end());
  sei.insert(sei.end(), {'M', 'D', 'P', 'M', entryCount, 0x13});
  sei.insert(sei.end(), timecodeBytes.begin(), timecodeBytes.end());
  // The second entry, tag 0x14 with four zero bytes, is followed by the stop bit, which the
  // payload size does not count.
  sei.insert(sei.end(), {0x14, 0x00, 0x00, 0x00, 0x00, 0x80});
  return sei;
}

// Replaces an existing file; false also covers a path that cannot be opened.
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace vardelune_testing
