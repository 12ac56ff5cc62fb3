package de.brelna.bluetooth.util;

import static org.junit.jupiter.api.Assertions.*;

import java.io.File;
import java.io.FileOutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.Test;

/** The probe in a VM of its own per case (its standard output is the native's). */
class ProbeTest {
  private static File deviceRoot(String name, Integer stack) throws Exception {
    File root = new File(System.getenv("VORK_DEVICE_ROOT"), name);
    root.mkdirs();
    new File(root, "toshiba.log").delete();
    String text = "REGEDIT4\n\n";
    if (stack != null) text += "[HKEY_LOCAL_MACHINE\\Substitute\\Toshiba]\n\"Stack\"=dword:0000000" + stack + "\n";
    try (FileOutputStream out = new FileOutputStream(new File(root, "registry.reg"))) {
      out.write(text.getBytes(StandardCharsets.UTF_8));
    }
    return root;
  }

  private static String run(File root, int runs) throws Exception {
    List<String> command = new ArrayList<String>();
    command.add(new File(System.getProperty("java.home"), "bin/java").getPath());
    // The JNI checker as in this VM, logging where the run looks for warnings.
    command.addAll(Arrays.asList(System.getenv().getOrDefault("VORK_JVM_CHECK_OPTIONS", "-Xcheck:jni").trim().split(" +")));
    command.add("-Djava.library.path=" + System.getProperty("java.library.path"));
    command.add("-cp");
    // The test's own classes and the stand-ins (the launcher's class path is not the VM's).
    command.add(new File(ProbeMain.class.getProtectionDomain().getCodeSource().getLocation().toURI()).getPath()
        + File.pathSeparator
        + new File(BTCheck.class.getProtectionDomain().getCodeSource().getLocation().toURI()).getPath());
    command.add("de.brelna.bluetooth.util.ProbeMain");
    command.add(Integer.toString(runs));
    ProcessBuilder builder = new ProcessBuilder(command);
    builder.environment().put("VORK_DEVICE_ROOT", root.getPath());
    builder.redirectErrorStream(true);
    Process process = builder.start();
    byte[] output = process.getInputStream().readAllBytes();
    assertEquals(0, process.waitFor(), new String(output, StandardCharsets.ISO_8859_1));
    return new String(output, StandardCharsets.ISO_8859_1);
  }

  private static String log(File root) throws Exception {
    return new String(Files.readAllBytes(new File(root, "toshiba.log").toPath()), StandardCharsets.UTF_8);
  }

  @Test
  void withoutTheStackTheProbeAnswersZeroAndSaysWhy() throws Exception {
    for (Integer setting : new Integer[] {null, 0}) {
      File root = deviceRoot("absent" + setting, setting);
      assertEquals("BtOpenAPI() failure.\r\nanswer 0\n", run(root, 1));
      assertEquals("BtOpenAPI brelnaBTTOS window 1 visible 0\n", log(root));
    }
  }

  @Test
  void withTheStackTheProbeAnswersFiveEachTimeAndNoWindowIsEverVisible() throws Exception {
    File root = deviceRoot("present", 1);
    assertEquals("answer 5\nanswer 5\n", run(root, 2));
    String calls = log(root);
    assertEquals("BtOpenAPI brelnaBTTOS window 1 visible 0\nBtGetLocalInfo2\nBtCloseAPI\n"
        + "BtOpenAPI brelnaBTTOS window 1 visible 0\nBtGetLocalInfo2\nBtCloseAPI\n", calls);
  }

  @Test
  void aLocalDeviceThatDoesNotAnswerGivesZero() throws Exception {
    File root = deviceRoot("failing", 2);
    assertEquals("answer 0\n", run(root, 1));
    assertEquals("BtOpenAPI brelnaBTTOS window 1 visible 0\nBtGetLocalInfo2\nBtCloseAPI\n", log(root));
  }
}
