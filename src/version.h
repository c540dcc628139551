// The program's version: shown in the window's title and sent to the upload
// service with every batch. A macro so that wide literals can use it too.
#ifndef FRAYMARK_VERSION_H_
#define FRAYMARK_VERSION_H_

#define FRAYMARK_VERSION "0.3.0"

#endif  // FRAYMARK_VERSION_H_
