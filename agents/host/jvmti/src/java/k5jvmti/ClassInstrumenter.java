// Rewrites a class file so that each method with code calls MethodHooks.enter at its entry and
// MethodHooks.exit before each return and when an exception leaves it (a catch-all handler
// around the body that reports and throws again). A constructor reports its entry once its
// super or this constructor has returned: before that the object may not be touched, and an
// exception handler may not cover that call.
//
// No class is loaded to compute frames: the only new frame is the handler's, which needs no
// local variable, and the stack grows by at most one word.
package k5jvmti;

import java.util.concurrent.atomic.AtomicInteger;
import org.objectweb.asm.ClassReader;
import org.objectweb.asm.ClassVisitor;
import org.objectweb.asm.ClassWriter;
import org.objectweb.asm.Label;
import org.objectweb.asm.MethodVisitor;
import org.objectweb.asm.Opcodes;

public final class ClassInstrumenter {
  private static final String HOOKS = "k5jvmti/MethodHooks";
  private static final int API = Opcodes.ASM9;
  // Method numbers, handed out from 1 across all classes.
  private static final AtomicInteger nextMethod = new AtomicInteger(1);

  private ClassInstrumenter() {}

  // The rewritten class file, or null to keep the class as it is (nothing to instrument, or
  // a class file this cannot rewrite).
  public static byte[] instrument(byte[] classFile) {
    try {
      ClassReader reader = new ClassReader(classFile);
      if ((reader.getAccess() & Opcodes.ACC_MODULE) != 0) return null;
      ClassWriter writer = new ClassWriter(reader, 0);
      Rewriter rewriter = new Rewriter(writer, reader.getSuperName());
      reader.accept(rewriter, 0);
      return rewriter.changed ? writer.toByteArray() : null;
    } catch (Throwable unreadable) {
      return null;
    }
  }

  private static final class Rewriter extends ClassVisitor {
    private final String superName;
    private String name;
    private boolean withFrames;
    boolean changed;

    Rewriter(ClassVisitor next, String superName) {
      super(API, next);
      this.superName = superName;
    }

    @Override
    public void visit(int version, int access, String name, String signature, String superName, String[] interfaces) {
      this.name = name;
      // Class files of Java 6 and later carry stack map frames; older ones must not.
      withFrames = (version & 0xFFFF) >= Opcodes.V1_6;
      super.visit(version, access, name, signature, superName, interfaces);
    }

    @Override
    public MethodVisitor visitMethod(int access, String method, String descriptor, String signature, String[] exceptions) {
      MethodVisitor next = super.visitMethod(access, method, descriptor, signature, exceptions);
      if ((access & (Opcodes.ACC_ABSTRACT | Opcodes.ACC_NATIVE)) != 0 || next == null) return next;
      changed = true;
      return new MethodRewriter(next, nextMethod.getAndIncrement(), method.equals("<init>"), name, superName, withFrames);
    }
  }

  private static final class MethodRewriter extends MethodVisitor {
    private final int number;
    private final String owner;
    private final String superName;
    private final boolean withFrames;
    private final Label bodyStart = new Label();
    // In a constructor, the objects made (NEW) whose constructor has not run yet: the first
    // constructor call with none pending is the super or this call.
    private boolean waitingForSuperCall;
    private int pendingNews;
    private boolean entered;

    MethodRewriter(MethodVisitor next, int number, boolean constructor, String owner, String superName, boolean withFrames) {
      super(API, next);
      this.number = number;
      this.owner = owner;
      this.superName = superName;
      this.withFrames = withFrames;
      waitingForSuperCall = constructor;
    }

    private void pushNumber() {
      if (number <= Short.MAX_VALUE) {
        super.visitIntInsn(Opcodes.SIPUSH, number);
      } else {
        super.visitLdcInsn(number);
      }
    }

    private void callHook(String hook) {
      pushNumber();
      super.visitMethodInsn(Opcodes.INVOKESTATIC, HOOKS, hook, "(I)V", false);
    }

    private void enterBody() {
      callHook("enter");
      super.visitLabel(bodyStart);
      entered = true;
    }

    @Override
    public void visitCode() {
      super.visitCode();
      if (!waitingForSuperCall) enterBody();
    }

    @Override
    public void visitTypeInsn(int opcode, String type) {
      if (opcode == Opcodes.NEW && waitingForSuperCall) pendingNews += 1;
      super.visitTypeInsn(opcode, type);
    }

    @Override
    public void visitMethodInsn(int opcode, String methodOwner, String method, String descriptor, boolean isInterface) {
      super.visitMethodInsn(opcode, methodOwner, method, descriptor, isInterface);
      if (!waitingForSuperCall || opcode != Opcodes.INVOKESPECIAL || !method.equals("<init>")) return;
      if (pendingNews > 0) {
        pendingNews -= 1;
      } else if (methodOwner.equals(superName) || methodOwner.equals(owner)) {
        waitingForSuperCall = false;
        enterBody();
      }
    }

    @Override
    public void visitInsn(int opcode) {
      if (entered && opcode >= Opcodes.IRETURN && opcode <= Opcodes.RETURN) callHook("exit");
      super.visitInsn(opcode);
    }

    @Override
    public void visitMaxs(int maxStack, int maxLocals) {
      if (entered) {
        // The handler after the last instruction: report the exit, throw again.
        Label handler = new Label();
        super.visitLabel(handler);
        if (withFrames) {
          super.visitFrame(Opcodes.F_FULL, 0, new Object[0], 1, new Object[] {"java/lang/Throwable"});
        }
        callHook("exit");
        super.visitInsn(Opcodes.ATHROW);
        // Last in the exception table, after the method's own handlers.
        super.visitTryCatchBlock(bodyStart, handler, handler, null);
      }
      super.visitMaxs(Math.max(maxStack + 1, 2), maxLocals);
    }
  }
}
