// Test access to the simulated wave-output device and to a sound's state, for the Java tests
// of the sound natives.
#include <jni.h>

#include <string>

#include "sound/sound.h"
#include "vork/control.h"
#include "vork/waveout_control.h"

extern "C" {

JNIEXPORT jint JNICALL Java_com_zel_hvl_test_SoundProbe_state(JNIEnv*, jclass, jint sound) {
  // A sequentially consistent atomic read, since the field can change on another thread while this
  // reads it.
  return __atomic_load_n(&hvlRecord<Sound>(sound)->state, __ATOMIC_SEQ_CST);
}

JNIEXPORT void JNICALL Java_com_zel_hvl_test_SoundProbe_refuseOpen(JNIEnv*, jclass, jint result) {
  VorkWaveOut_RefuseOpen(static_cast<unsigned>(result));
}

JNIEXPORT jint JNICALL Java_com_zel_hvl_test_SoundProbe_openDevices(JNIEnv*, jclass) {
  return VorkWaveOut_OpenDevices();
}

JNIEXPORT jstring JNICALL Java_com_zel_hvl_test_SoundProbe_lastCapture(JNIEnv* env, jclass) {
  // The first call, with no buffer, gives the length; one extra byte leaves room for the
  // terminator, so for length 10 the buffer holds 11 bytes and pop_back trims it back to 10.
  std::string path(VorkWaveOut_LastCapture(nullptr, 0) + 1, '\0');
  VorkWaveOut_LastCapture(&path[0], path.size());
  path.pop_back();
  return env->NewStringUTF(path.c_str());
}

JNIEXPORT void JNICALL Java_com_zel_hvl_test_SoundProbe_setClockScale(JNIEnv*, jclass, jint scale) {
  VorkControl_SetClockScale(static_cast<unsigned>(scale));
}
}
