import { cancelLeave, confirmLeave, pendingLeave } from '../state/unsaved';
import { ConfirmDialog } from './Dialog';

const TEXT = {
  title: '放弃未保存的修改？',
  message: '文件里有尚未保存的修改，离开后这些修改会丢失。',
  confirm: '放弃修改',
};

export function LeaveGuard() {
  if (!pendingLeave.value) return null;
  return (
    <ConfirmDialog
      title={TEXT.title}
      message={TEXT.message}
      confirmLabel={TEXT.confirm}
      danger
      onConfirm={confirmLeave}
      onClose={cancelLeave}
    />
  );
}
