/*
 * Instantiates the context's members here once for both channel depths.
 */
#include "render/RenderContext.h"

template class RenderContext<unsigned char>;
template class RenderContext<unsigned short>;
