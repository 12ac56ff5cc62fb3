// Handles the graphics and image natives are handed: a zero handle or that of a context or image
// disposed already is turned away with the toolkit's invalid-argument failure (-3) reported under
// the native's name, instead of being followed; a live one still works afterwards.
#include <gtest/gtest.h>

#include <cstdarg>
#include <functional>
#include <string>
#include <vector>

#include "graphics/graphics.h"
#include "images/images.h"
#include "device_fixture.h"

extern "C" {
// The natives are declared here so the test can call them as plain C functions, passing the
// reporting environment and a null class.
JNIEXPORT jint JNICALL Java_com_zel_hvl_r7tx_OS_Image_1NewFromSize(JNIEnv*, jclass, jint, jint, jint, jint);
JNIEXPORT jint JNICALL Java_com_zel_hvl_r7tx_OS_Image_1NewGraphics(JNIEnv*, jclass, jint);
JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Image_1Dispose(JNIEnv*, jclass, jint);
JNIEXPORT jint JNICALL Java_com_zel_hvl_r7tx_OS_Image_1GetDepth(JNIEnv*, jclass, jint);
JNIEXPORT jboolean JNICALL Java_com_zel_hvl_eswt_OS_Image_1IsDirect(JNIEnv*, jclass, jint);
JNIEXPORT void JNICALL Java_com_zel_hvl_eswt_OS_Image_1SetRGB(JNIEnv*, jclass, jint, jint, jint, jint);
JNIEXPORT jint JNICALL Java_com_zel_hvl_eswt_OS_Image_1Flip(JNIEnv*, jclass, jint, jboolean, jboolean, jint, jint,
                                                           jint, jint);
JNIEXPORT jint JNICALL Java_com_zel_hvl_r7tx_OS_Color_1New(JNIEnv*, jclass, jint, jint, jint, jint);
JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Graphics_1Dispose(JNIEnv*, jclass, jint);
JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Graphics_1DrawLine(JNIEnv*, jclass, jint, jint, jint, jint, jint);
JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Graphics_1FillRectangle(JNIEnv*, jclass, jint, jint, jint, jint, jint);
JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Graphics_1SetForeground(JNIEnv*, jclass, jint, jint);
JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Graphics_1SetLineWidth(JNIEnv*, jclass, jint, jint);
JNIEXPORT void JNICALL Java_com_zel_hvl_eswt_OS_Graphics_1SetXORMode(JNIEnv*, jclass, jint, jboolean);
JNIEXPORT void JNICALL Java_com_zel_hvl_eswt_OS_Graphics_1ClearClipping(JNIEnv*, jclass, jint);
JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Graphics_1DrawImage(JNIEnv*, jclass, jint, jint, jint, jint);
JNIEXPORT void JNICALL Java_com_zel_hvl_eswt_OS_Graphics_1DrawImageRegion(JNIEnv*, jclass, jint, jint, jint, jint,
                                                                          jint, jint, jint, jint, jint, jint);
}

namespace {

// A JNI environment that only takes failure reports: each HVL_ErrorHandler call is recorded as
// "<native> <code>".
struct ReportingEnv {
  // Static so that the captureless lambdas below, which must convert to plain function pointers
  // for the JNI table, can reach it; it is shared by every ReportingEnv and cleared by each
  // constructor.
  static std::vector<std::string> reports;
  // Holds the text of the last NewStringUTF call, so a report carries whichever name was created
  // most recently before the handler's call.
  static std::string pendingName;
  // Value-initialised, so every table entry not set in the constructor is null; a native that
  // calls any other JNI function would call through a null pointer.
  JNINativeInterface_ functions{};
  // Declared after functions on purpose: members initialise in declaration order, so the table
  // exists before env takes its address.
  JNIEnv_ env{&functions};

  ReportingEnv() {
    // Every class, field, object, method and string handed back is this one non-null address, so
    // lookups in the error path never see a null result.
    static int token;  // what every answer points at
    functions.FindClass = [](JNIEnv*, const char*) -> jclass { return reinterpret_cast<jclass>(&token); };
    functions.GetStaticFieldID = [](JNIEnv*, jclass, const char*, const char*) -> jfieldID {
      return reinterpret_cast<jfieldID>(&token);
    };
    functions.GetStaticObjectField = [](JNIEnv*, jclass, jfieldID) -> jobject { return reinterpret_cast<jobject>(&token); };
    functions.GetObjectClass = [](JNIEnv*, jobject) -> jclass { return reinterpret_cast<jclass>(&token); };
    functions.GetMethodID = [](JNIEnv*, jclass, const char*, const char*) -> jmethodID {
      return reinterpret_cast<jmethodID>(&token);
    };
    // Records the name before answering, so the next CallVoidMethodV can pair it with the code.
    functions.NewStringUTF = [](JNIEnv*, const char* text) -> jstring {
      pendingName = text;
      return reinterpret_cast<jstring>(&token);
    };
    functions.NewString = [](JNIEnv*, const jchar*, jsize) -> jstring { return reinterpret_cast<jstring>(&token); };
    // Skips the first variadic argument (the message string object) and takes the second as the
    // code, so a call with (name, -3) is recorded as "<name> -3".
    functions.CallVoidMethodV = [](JNIEnv*, jobject, jmethodID, va_list arguments) {
      va_arg(arguments, jstring);
      jint code = va_arg(arguments, jint);
      reports.push_back(pendingName + " " + std::to_string(code));
    };
    functions.DeleteLocalRef = [](JNIEnv*, jobject) {};
    // With no exception ever pending, the natives carry on past each JNI call.
    functions.ExceptionCheck = [](JNIEnv*) -> jboolean { return JNI_FALSE; };
    // Clears reports left by an earlier ReportingEnv, since the vector is static.
    reports.clear();
  }
  // Overloaded so that &reporting yields the JNIEnv* the natives take, not the wrapper's address.
  JNIEnv* operator&() { return &env; }
};
std::vector<std::string> ReportingEnv::reports;
std::string ReportingEnv::pendingName;

class GraphicsHandles : public vorktest::DeviceTest {};

TEST_F(GraphicsHandles, ZeroAndDisposedHandlesAreTurnedAway) {
  ReportingEnv reporting;
  JNIEnv* env = &reporting;
  jint colour = Java_com_zel_hvl_r7tx_OS_Color_1New(env, nullptr, 0, 255, 0, 0);
  jint live = Java_com_zel_hvl_r7tx_OS_Image_1NewFromSize(env, nullptr, 0, 8, 8, 0);
  jint disposedImage = Java_com_zel_hvl_r7tx_OS_Image_1NewFromSize(env, nullptr, 0, 8, 8, 0);
  jint liveGc = Java_com_zel_hvl_r7tx_OS_Image_1NewGraphics(env, nullptr, live);
  jint disposedGc = Java_com_zel_hvl_r7tx_OS_Image_1NewGraphics(env, nullptr, disposedImage);
  // All five handles must be non-zero, so that 0 below always means "no handle" and never collides
  // with a real one.
  ASSERT_TRUE(colour && live && disposedImage && liveGc && disposedGc);
  // Creating handles must report nothing; otherwise the exact-match checks below would start from
  // a polluted list.
  ASSERT_TRUE(ReportingEnv::reports.empty());
  // The context goes before its image; after these two calls both disposedGc and disposedImage are
  // stale handles.
  Java_com_zel_hvl_r7tx_OS_Graphics_1Dispose(env, nullptr, disposedGc);
  Java_com_zel_hvl_r7tx_OS_Image_1Dispose(env, nullptr, disposedImage);

  // Each case pairs the name expected in the report with a call that takes the context and image
  // to use.
  struct Case {
    const char* native;
    std::function<void(jint gc, jint image)> call;
  };
  // Each call gets a bad context but the live image, so any -3 reported must come from the context
  // alone.
  const Case graphicsCases[] = {
      {"Graphics_DrawLine", [&](jint gc, jint) { Java_com_zel_hvl_r7tx_OS_Graphics_1DrawLine(env, nullptr, gc, 0, 0, 5, 5); }},
      {"Graphics_FillRectangle",
       [&](jint gc, jint) { Java_com_zel_hvl_r7tx_OS_Graphics_1FillRectangle(env, nullptr, gc, 0, 0, 4, 4); }},
      {"Graphics_SetForeground",
       [&](jint gc, jint) { Java_com_zel_hvl_r7tx_OS_Graphics_1SetForeground(env, nullptr, gc, colour); }},
      {"Graphics_SetLineWidth", [&](jint gc, jint) { Java_com_zel_hvl_r7tx_OS_Graphics_1SetLineWidth(env, nullptr, gc, 3); }},
      {"Graphics_SetXORMode", [&](jint gc, jint) { Java_com_zel_hvl_eswt_OS_Graphics_1SetXORMode(env, nullptr, gc, 1); }},
      {"Graphics_ClearClipping", [&](jint gc, jint) { Java_com_zel_hvl_eswt_OS_Graphics_1ClearClipping(env, nullptr, gc); }},
      {"Graphics_DrawImage",
       [&](jint gc, jint image) { Java_com_zel_hvl_r7tx_OS_Graphics_1DrawImage(env, nullptr, gc, image, 0, 0); }},
      {"Graphics_DrawImageRegion",
       [&](jint gc, jint image) {
         Java_com_zel_hvl_eswt_OS_Graphics_1DrawImageRegion(env, nullptr, gc, image, 0, 0, 4, 4, 0, 0, 8, 8);
       }},
      {"Graphics_Dispose", [&](jint gc, jint) { Java_com_zel_hvl_r7tx_OS_Graphics_1Dispose(env, nullptr, gc); }},
  };
  for (const Case& c : graphicsCases) {
    // Each native runs twice, once with 0 and once with the stale context.
    for (jint gc : {0, disposedGc}) {
      // Disposing of handle 0 is expected to stay silent (also checked at the end), so that pair
      // is skipped rather than expected to report.
      if (gc == 0 && std::string(c.native) == "Graphics_Dispose") continue;  // disposing of nothing does nothing
      // Cleared before each call so exactly one report is expected: for DrawLine with gc 0 the
      // list must equal {"Graphics_DrawLine -3"}; a second report or another name fails.
      ReportingEnv::reports.clear();
      c.call(gc, live);
      EXPECT_EQ(ReportingEnv::reports, std::vector<std::string>{std::string(c.native) + " -3"}) << "gc " << gc;
    }
  }
  // The mirror of the context cases: a live context with a zero or stale image, so DrawImage
  // appears here too and must blame the image.
  const Case imageCases[] = {
      {"Image_GetDepth", [&](jint, jint image) { Java_com_zel_hvl_r7tx_OS_Image_1GetDepth(env, nullptr, image); }},
      {"Image_IsDirect", [&](jint, jint image) { Java_com_zel_hvl_eswt_OS_Image_1IsDirect(env, nullptr, image); }},
      {"Image_SetRGB", [&](jint, jint image) { Java_com_zel_hvl_eswt_OS_Image_1SetRGB(env, nullptr, image, 1, 1, 0); }},
      {"Image_Flip",
       [&](jint, jint image) { Java_com_zel_hvl_eswt_OS_Image_1Flip(env, nullptr, image, 1, 0, 0, 0, 4, 4); }},
      {"Image_NewGraphics", [&](jint, jint image) { Java_com_zel_hvl_r7tx_OS_Image_1NewGraphics(env, nullptr, image); }},
      {"Graphics_DrawImage",
       [&](jint gc, jint image) { Java_com_zel_hvl_r7tx_OS_Graphics_1DrawImage(env, nullptr, gc, image, 0, 0); }},
      {"Image_Dispose", [&](jint, jint image) { Java_com_zel_hvl_r7tx_OS_Image_1Dispose(env, nullptr, image); }},
  };
  for (const Case& c : imageCases) {
    for (jint image : {0, disposedImage}) {
      if (image == 0 && std::string(c.native) == "Image_Dispose") continue;
      ReportingEnv::reports.clear();
      c.call(liveGc, image);
      EXPECT_EQ(ReportingEnv::reports, std::vector<std::string>{std::string(c.native) + " -3"}) << "image " << image;
    }
  }

  // The live context and image were left as they were and still draw.
  ReportingEnv::reports.clear();
  // These calls must report nothing, which shows the rejected calls above neither disposed nor
  // damaged the live handles.
  Java_com_zel_hvl_r7tx_OS_Graphics_1DrawImage(env, nullptr, liveGc, live, 0, 0);
  Java_com_zel_hvl_r7tx_OS_Graphics_1DrawLine(env, nullptr, liveGc, 0, 0, 5, 5);
  EXPECT_EQ(Java_com_zel_hvl_r7tx_OS_Image_1GetDepth(env, nullptr, live), 24);
  Java_com_zel_hvl_r7tx_OS_Graphics_1Dispose(env, nullptr, liveGc);
  Java_com_zel_hvl_r7tx_OS_Image_1Dispose(env, nullptr, live);
  // Disposing of handle 0 must be silent, which matches the skips at the two loops.
  Java_com_zel_hvl_r7tx_OS_Graphics_1Dispose(env, nullptr, 0);
  Java_com_zel_hvl_r7tx_OS_Image_1Dispose(env, nullptr, 0);
  // gtest only evaluates the streamed message when the expectation fails, so front() is reached
  // only when the list is non-empty.
  EXPECT_TRUE(ReportingEnv::reports.empty()) << ReportingEnv::reports.front();
}

}  // namespace
