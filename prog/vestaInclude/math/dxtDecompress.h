#pragma once

// DXT1/DXT3/DXT5 (BC1/BC2/BC3) block decoders into 32-bit pixels stored as bytes B, G, R, A, rows row_pitch
// bytes apart. Only pixels inside width x height are written, so any width and height work; a width or height
// of 0 or less does nothing.
void decompress_dxt1(unsigned char *dst, int width, int height, int row_pitch, const unsigned char *src);
// DXT1 with one-bit alpha: in three-colour blocks index 3 is transparent black.
void decompress_dxt1a(unsigned char *dst, int width, int height, int row_pitch, const unsigned char *src);
void decompress_dxt3(unsigned char *dst, int width, int height, int row_pitch, const unsigned char *src);
void decompress_dxt5(unsigned char *dst, int width, int height, int row_pitch, const unsigned char *src);
void decompress_dxt(unsigned char *dst, int width, int height, int row_pitch, const unsigned char *src, bool is_dxt1);

// Decode and halve in both directions into a packed (width/2) x (height/2) image. width >= 4, width and height
// multiples of 4, row_pitch == 4 * width; scratch holds 4 rows of row_pitch bytes.
void decompress_dxt1_downsample4x(unsigned char *dst, int width, int height, int row_pitch, const unsigned char *src,
                                  unsigned char *scratch);
void decompress_dxt3_downsample4x(unsigned char *dst, int width, int height, int row_pitch, const unsigned char *src,
                                  unsigned char *scratch);
void decompress_dxt5_downsample4x(unsigned char *dst, int width, int height, int row_pitch, const unsigned char *src,
                                  unsigned char *scratch);
