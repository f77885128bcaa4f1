/* ovx_api.h: the one export macro of libovxdefault. Everything not marked
 * OVX_API is hidden from the dynamic symbol table. */
#ifndef OVX_API_H
#define OVX_API_H

#if defined(OVX_BUILDING_LIBRARY)
#define OVX_API __attribute__((visibility("default")))
#else
#define OVX_API
#endif

#ifdef __cplusplus
#define OVX_EXTERN_C_BEGIN extern "C" {
#define OVX_EXTERN_C_END }
#else
#define OVX_EXTERN_C_BEGIN
#define OVX_EXTERN_C_END
#endif

#endif
