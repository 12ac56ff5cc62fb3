package de.brelna.bluetooth.stack;

import java.io.IOException;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import vork.radio.AirControl;

/**
 * Throughput and latency of an RFCOMM link: bytes written with writeBytes, echoed by a scripted
 * peer and delivered through readBytes/newData, beside the same bytes echoed over a raw
 * Unix-domain socket in the same run; and the round trip of one byte on each.
 *
 * Usage: LinkBench [megabytes] [round trips]   (default 16 and 2000)
 */
public class LinkBench {
  static final String METER = "00:0A:3A:11:22:33";

  public static void main(String[] args) throws Exception {
    int megabytes = args.length > 0 ? Integer.parseInt(args[0]) : 16;
    int trips = args.length > 1 ? Integer.parseInt(args[1]) : 2000;
    AirControl.configure("local 00:0B:0D:00:00:01 \"Bench PDA\"\ndevice " + METER + " \"Meter\"\nrfcomm 3 accept after 1\necho\n");
    BlueZ.hciOpenDevice(0, new ClassResolver(), false);
    BlueZ.readerBufferSize = 65536;
    byte[] block = new byte[8192];
    for (int i = 0; i < block.length; i++) block[i] = (byte) i;
    long total = (long) megabytes << 20;

    for (int round = 0; round < 3; round++) {
      // The link: writeBytes -> scripted echo peer -> readBytes/newData.
      long handle = BlueZ.openRFCommNative(METER, 3, false, false, false, 20000, 0);
      long start = System.nanoTime();
      for (long sent = 0; sent < total; sent += block.length) {
        if (BlueZ.writeBytes(handle, block, 0, block.length) != 1) throw new IOException("write failed");
      }
      if (BlueZ.awaitBytes(handle, (int) total, 120000).length < total) throw new IOException("echo incomplete");
      double link = total / ((System.nanoTime() - start) / 1e9);
      BlueZ.closeConnection(handle);
      BlueZ.awaitReader(handle, 10000);
      BlueZ.reset();

      double raw = rawEcho(total, block);
      System.out.printf("round %d: link %.1f MB/s, raw Unix socket %.1f MB/s, ratio %.3f%n", round, link / 1e6,
          raw / 1e6, link / raw);
    }

    // One byte there and back.
    long handle = BlueZ.openRFCommNative(METER, 3, false, false, false, 20000, 0);
    byte[] one = {42};
    long start = System.nanoTime();
    for (int i = 1; i <= trips; i++) {
      BlueZ.writeBytes(handle, one, 0, 1);
      BlueZ.awaitBytes(handle, i, 10000);
    }
    double linkMicros = (System.nanoTime() - start) / 1e3 / trips;
    BlueZ.closeConnection(handle);
    BlueZ.awaitReader(handle, 10000);
    double rawMicros = rawRoundTrip(trips);
    System.out.printf("round trip of one byte: link %.1f us, raw Unix socket %.1f us, ratio %.1f%n", linkMicros,
        rawMicros, linkMicros / rawMicros);
    System.exit(0);
  }

  /** An echo server thread on a Unix-domain socket. */
  static SocketChannel echoPair(Path path) throws IOException {
    ServerSocketChannel server = ServerSocketChannel.open(StandardProtocolFamily.UNIX);
    server.bind(UnixDomainSocketAddress.of(path));
    Thread echo = new Thread(() -> {
      try (ServerSocketChannel listening = server; SocketChannel peer = listening.accept()) {
        ByteBuffer buffer = ByteBuffer.allocateDirect(65536);
        while (peer.read(buffer) > 0) {
          buffer.flip();
          while (buffer.hasRemaining()) peer.write(buffer);
          buffer.clear();
        }
      } catch (IOException e) {
        // the client went
      }
    });
    echo.setDaemon(true);
    echo.start();
    return SocketChannel.open(UnixDomainSocketAddress.of(path));
  }

  static double rawEcho(long total, byte[] block) throws Exception {
    Path path = Files.createTempDirectory("vork-bench").resolve("echo");
    try (SocketChannel client = echoPair(path)) {
      long start = System.nanoTime();
      Thread reader = new Thread(() -> {
        ByteBuffer in = ByteBuffer.allocate(65536);
        long got = 0;
        try {
          while (got < total) {
            int n = client.read(in);
            if (n < 0) break;
            got += n;
            in.clear();
          }
        } catch (IOException e) {
          // ends the count
        }
      });
      reader.start();
      ByteBuffer out = ByteBuffer.wrap(block);
      for (long sent = 0; sent < total; sent += block.length) {
        out.clear();
        while (out.hasRemaining()) client.write(out);
      }
      reader.join();
      return total / ((System.nanoTime() - start) / 1e9);
    } finally {
      Files.deleteIfExists(path);
    }
  }

  static double rawRoundTrip(int trips) throws Exception {
    Path path = Files.createTempDirectory("vork-bench").resolve("echo");
    try (SocketChannel client = echoPair(path)) {
      ByteBuffer one = ByteBuffer.allocate(1);
      long start = System.nanoTime();
      for (int i = 0; i < trips; i++) {
        one.clear();
        one.put((byte) 42).flip();
        client.write(one);
        one.clear();
        while (one.position() < 1) client.read(one);
      }
      return (System.nanoTime() - start) / 1e3 / trips;
    } finally {
      Files.deleteIfExists(path);
    }
  }
}
