import { useEffect, useState } from 'preact/hooks';
import { api, ApiError } from '../../api/client';

const TEXT = {
  loading: '正在连接本地服务…',
  signedOut: '请先登录 Kivo 账号。',
  version: '版本',
  workspace: '当前项目',
  model: '模型',
};

interface Status {
  name: string;
  version: string;
  settings: { workspace?: string; model?: string };
}

export function StatusView() {
  const [status, setStatus] = useState<Status | null>(null);
  const [error, setError] = useState<ApiError | null>(null);

  useEffect(() => {
    api<Status>('/api/status').then(setStatus, setError);
  }, []);

  if (error) return <p class="notice">{error.signedOut ? TEXT.signedOut : error.message}</p>;
  if (!status) return <p class="notice">{TEXT.loading}</p>;
  return (
    <dl class="status">
      <dt>{TEXT.version}</dt>
      <dd>{status.version}</dd>
      <dt>{TEXT.workspace}</dt>
      <dd>{status.settings.workspace}</dd>
      <dt>{TEXT.model}</dt>
      <dd>{status.settings.model}</dd>
    </dl>
  );
}
