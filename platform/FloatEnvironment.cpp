/*
 * Sets SSE on the calling thread to replace denormal results and operands with zero; without SSE
 * the setter does nothing and the query answers false.
 */
#include "platform/FloatEnvironment.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <pmmintrin.h>
#include <xmmintrin.h>

void EnableFlushToZero()
{
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
}

bool FlushToZeroEnabled()
{
    return _MM_GET_FLUSH_ZERO_MODE() == _MM_FLUSH_ZERO_ON && _MM_GET_DENORMALS_ZERO_MODE() == _MM_DENORMALS_ZERO_ON;
}
#else
void EnableFlushToZero() {}
bool FlushToZeroEnabled() { return false; }
#endif
