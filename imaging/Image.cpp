/*
 * Compiles the image template and its overlap copy once per pixel type, matching the header's
 * extern declarations, which spare other files that work.
 */
#include "imaging/Image.h"

template class Image<unsigned char>;
template class Image<unsigned short>;
template class Image<float>;
template void CopyImageOverlap(Image<unsigned char>&, const Image<unsigned char>&, const KLRect&);
template void CopyImageOverlap(Image<unsigned short>&, const Image<unsigned short>&, const KLRect&);
template void CopyImageOverlap(Image<float>&, const Image<float>&, const KLRect&);
