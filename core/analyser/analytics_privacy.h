#ifndef XQT_CORE_ANALYSER_ANALYTICS_PRIVACY_H_
#define XQT_CORE_ANALYSER_ANALYTICS_PRIVACY_H_

#include "xqt/analyser/analytics.h"

namespace base::analytics {

// In place: replaces non-empty identifying values by their MD5 digests and
// shortens "client_ip" to its network part (10.1.2.3 becomes 10.1.2.0).
void HideIdentifyingValues(Properties& properties);

}  // namespace base::analytics

#endif  // XQT_CORE_ANALYSER_ANALYTICS_PRIVACY_H_
