/* Stand-ins for the security library that the sign-on gate tests load: built
   with or without each of the two exports, and recording how they are called. */

#include <stdlib.h>

#define EXPORT __attribute__((visibility("default")))

static unsigned char record[] = {1, 2, 3, 4, 4, 'D', 'E', 'M', 'O'};
static int logins;
static int logouts;
static void** logoutArgument;
static void* logoutValue;
static void* loginWindow;

#ifdef HAVE_LOGIN
EXPORT void* QelLogin(void* window, int product) {
  loginWindow = window;
  ++logins;
  if (product != 99 || getenv("FAKE_ZKGESEC_REFUSE") != NULL) return NULL;
  return record;
}
#endif

#ifdef HAVE_LOGOUT
EXPORT void QelLogout(void** signOnRecord) {
  ++logouts;
  logoutArgument = signOnRecord;
  logoutValue = *signOnRecord;
}
#endif

EXPORT int FakeLogins(void) { return logins; }
EXPORT int FakeLogouts(void) { return logouts; }
EXPORT void** FakeLogoutArgument(void) { return logoutArgument; }
EXPORT void* FakeLogoutValue(void) { return logoutValue; }
EXPORT void* FakeRecord(void) { return record; }
EXPORT void* FakeLoginWindow(void) { return loginWindow; }
