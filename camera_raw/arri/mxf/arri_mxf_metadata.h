/* ARRI layer of the MXF library: opening and closing a clip, the metadata
 * ARRI cameras record once per clip (the 4096-byte raw header, look 3D
 * LUTs, video parameters, LUT design data, look file information), the
 * clip's "ARILUT3D" look block, and per-frame dynamic metadata and header. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "camera_raw/arri/mxf/md5_digest.h"
#include "camera_raw/arri/mxf/mxf_reader.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The raw header fields this layer writes or reads, by their names in the
 * 4096-byte raw header record and at their byte offsets there; 32-bit
 * little-endian unless noted. The record maps the offsets only: a header is
 * read and written byte by byte at MXF_ARRI_HEADER_FIELD(name), whatever
 * the host's byte order and alignment. */
typedef struct mxf_arri_master_tc {
  uint32_t TimeCode;     /* BCD */
  uint32_t FrameCounter; /* frame count of the timecode */
  uint32_t TimeBase;     /* bits 0-30 time base, bit 31 DropFrameFlag */
} mxf_arri_master_tc_t;

typedef struct mxf_arri_raw_header {
  uint8_t reserved_0[68];
  uint32_t ImageDataOffset; /* 68 */
  uint32_t ImageDataSize;   /* 72 */
  uint8_t reserved_76[24];
  uint32_t WhiteBalanceFactorR; /* 100 */
  uint8_t reserved_104[4];
  uint32_t WhiteBalanceFactorB; /* 108 */
  uint8_t reserved_112[124];
  uint32_t LookLutMode;   /* 236 */
  uint32_t LookLutOffset; /* 240 */
  uint32_t LookLutSize;   /* 244 */
  uint8_t reserved_248[60];
  uint32_t ImageDataChecksumType; /* 308 */
  uint32_t ImageDataChecksum;     /* 312 */
  uint8_t reserved_316[80];
  uint32_t ExposureTime; /* 396 */
  uint8_t reserved_400[20];
  uint32_t ProjectFps;            /* 420: frames per second x 1000 */
  mxf_arri_master_tc_t Master_TC; /* 424 */
  uint8_t reserved_436[452];
  uint32_t FocusDistance; /* 888 */
  uint32_t FocalLength;   /* 892 */
  uint8_t reserved_896[4];
  uint32_t Aperture; /* 900 */
  uint8_t reserved_904[84];
  uint8_t LdsLagType;  /* 988, one byte */
  uint8_t LdsLagValue; /* 989, one byte */
  uint8_t reserved_990[3106];
} mxf_arri_raw_header_t;

#define MXF_ARRI_HEADER_FIELD(field) offsetof(mxf_arri_raw_header_t, field)

/* The look header that starts the look block (192 bytes). In the block the
 * numbers are little-endian; this record holds them in host order. */
typedef struct mxf_arri_look_header {
  char magic[8]; /* "ARILUT3D" */
  uint32_t version;
  uint32_t reserved0;
  uint32_t total_size;
  uint8_t md5[16];
  char look_file_name[64];
  char lut_name[64];
  uint32_t lut_offset;
  uint32_t lut_size;
  uint32_t video_params_offset;
  uint32_t video_params_size;
  uint32_t extra_data_offset;
  uint32_t extra_data_size;
  uint32_t reserved1;
} mxf_arri_look_header_t;

/* A look 3D LUT as held in memory (numbers in host order). The cube values
 * follow at mxf_arriraw_get_lut_data_offset(). */
typedef struct mxf_arri_lut {
  uint32_t value0;
  uint32_t value4;
  uint16_t value8;
  uint16_t value10;
  uint32_t value12; /* carried into the look block */
  uint32_t value16;
  uint32_t value20;
  uint16_t cube_size; /* N, points per axis */
  uint16_t text_length;
  uint8_t text[]; /* bytes 29 and up are the LUT's name */
} mxf_arri_lut_t;

typedef struct mxf_arri_video_params {
  uint32_t value0;
  uint16_t value4;
  uint16_t value6;
  uint32_t values[19];
  uint16_t text_length;
  uint8_t text[];
} mxf_arri_video_params_t;

typedef struct mxf_arri_look_info {
  uint32_t value0;
  uint16_t value4;
  uint16_t value6;
  uint16_t look_file_name_length;
  char look_file_name[64];
  uint16_t extra_data_length; /* E */
  uint8_t extra_data[];
} mxf_arri_look_info_t;

/* Identifier at the start of the look block's video-parameter block. */
#define MXF_ARRI_VIDEO_PARAMS_IDENTIFIER "com.arri.look.videoparam"

mxf_file_t* mxf_open(mxf_read_callback_t read, void* user_data, int32_t* status);
void mxf_close(mxf_file_t* file);
int32_t mxf_read_arri_metadata(mxf_file_t* file);

/* header: MXF_ARRI_HEADER_SIZE bytes of the caller. */
int32_t mxf_get_clip_metadata(mxf_file_t* file, void* header);
int32_t mxf_get_clip_lut(mxf_file_t* file, uint32_t index, const mxf_arri_lut_t** lut,
                         mxf_arri_look_header_t* look_header);
uint32_t mxf_arriraw_get_lut_data_offset(const mxf_arri_lut_t* lut);
int32_t mxf_get_clip_video_params(mxf_file_t* file, const uint32_t** values);
int32_t mxf_get_clip_lut_design_data(mxf_file_t* file, const uint8_t** bytes, uint64_t* length);
int32_t mxf_get_clip_look_information(mxf_file_t* file, const mxf_arri_look_info_t** info);
int32_t mxf_get_look_meta_buffer(mxf_file_t* file, const uint8_t** block, uint64_t* length);
/* block: MXF_ARRI_DYNAMIC_BLOCK_SIZE bytes of the caller. */
int32_t mxf_get_frame_dyn_metadata(mxf_file_t* file, uint64_t frame, uint8_t* block);
int32_t mxf_get_frame_metadata(mxf_file_t* file, uint64_t frame, void* header);
int32_t overlay_dynamic_metadata(void* header, const uint8_t* block);
/* Builds the clip's look block; run by mxf_read_arri_metadata. */
int32_t mxf_get_arriraw_look_info(mxf_file_t* file);
/* BCD timecode (hours tens in bits 28-31 … frame units in bits 0-3) of a
 * frame count at a ProjectFps of frames per second × 1000. */
uint32_t mxf_arri_timecode_from_frame_count(uint32_t frame_count, uint32_t project_fps, int drop_frame);

#ifdef __cplusplus
}
#endif
