package com.zel.uxa.profiler.tests;

import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;

import com.zel.uxa.profiler.runtime.TargetProfiling;
import org.junit.jupiter.api.Test;

/** The user-event native in a VM that has no analyzer: the calls do nothing, and do no harm. */
class TargetProfilingTest {
    @Test
    void userEventsWithoutAnAnalyzerAreIgnored() {
        assertDoesNotThrow(() -> {
            for (int type : new int[] {100, 0, -1, 0x7FFFFFFF, 0x10064}) {
                TargetProfiling.profUserEvent(type);
            }
        });
    }

    @Test
    void userEventsFromManyThreadsAreIgnored() throws InterruptedException {
        Thread[] threads = new Thread[4];
        for (int i = 0; i < threads.length; i++) {
            threads[i] = new Thread(() -> {
                for (int n = 0; n < 1000; n++) TargetProfiling.profUserEvent(100 + n);
            });
            threads[i].start();
        }
        for (Thread thread : threads) thread.join();
    }
}
