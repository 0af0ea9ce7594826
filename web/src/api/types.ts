// Shapes of the local API's answers, as the page reads them.

export type Policy = 'ask' | 'always' | 'never';
export type PolicyField =
  'read_policy' | 'write_policy' | 'shell_policy' | 'network_policy' | 'memory_policy' | 'computer_policy';

export interface User {
  id: string;
  username?: string;
  display_name?: string;
  [member: string]: unknown;
}

export interface AccountStatus {
  authenticated: boolean;
  connected: boolean;
  connection_error: string;
  user: User | null;
  session_id: string;
  server_url: string;
}

export interface PublicSettings {
  provider_id: string;
  model: string;
  base_url: string;
  workspace: string;
  read_policy: Policy;
  write_policy: Policy;
  shell_policy: Policy;
  network_policy: Policy;
  memory_policy: Policy;
  computer_policy: Policy;
  browser_mode: 'existing' | 'isolated';
  web_search_provider: 'brave' | 'tavily';
  email_address: string;
  smtp_host: string;
  smtp_port: number;
  imap_host: string;
  imap_port: number;
  max_steps: number;
  key_configured: boolean;
  search_key_configured: boolean;
  email_password_configured: boolean;
}

/** What POST /api/settings accepts: any field of the record, the three secrets and the two remember flags. */
export type SettingsChange = Partial<
  Omit<PublicSettings, 'key_configured' | 'search_key_configured' | 'email_password_configured'> & {
    api_key: string;
    web_search_key: string;
    email_password: string;
    remember_search_key: boolean;
    remember_email_password: boolean;
  }
>;

export type Capability = 'text' | 'tools' | 'image' | 'audio';

export interface Provider {
  id: string;
  name: string;
  mark: string;
  kind: string;
  protocol: string;
  base_url: string;
  model: string;
  color: string;
  capabilities: Capability[];
}

export interface ModelEntry {
  id: string;
  name: string;
}

export interface SessionSummary {
  id: string;
  title: string;
  created_at: string | null;
  updated_at: string | null;
}

export interface VisibleMessage {
  role: 'user' | 'assistant';
  content: string;
}

export interface SessionDetail extends SessionSummary {
  messages: VisibleMessage[];
}

/** One entry of GET /api/sessions/{id}/activity: a visible message or a tool call with its stored result. */
export type ActivityItem =
  | { type: 'message'; role: VisibleMessage['role']; content: string }
  | { type: 'tool'; id: string; name: string; arguments: Record<string, unknown>; ok: boolean; result: unknown };

export interface Attachment {
  mime: string;
  data_url: string;
}

export type ApprovalDecision = 'once' | 'hour' | 'deny';

/** What a question shows of the action: a unified diff, the head of a new file, a command's folder and
 *  danger, the outline of an Office file, or a binary file's sizes. */
export interface ApprovalPreview {
  kind: 'diff' | 'new_file' | 'command' | 'outline' | 'binary';
  text: string;
  omitted_lines: number;
}

/** Events of a chat stream; anything the page does not know arrives as `unknown` and is ignored. */
export type ChatEvent =
  | { event: 'status'; data: { message: string } }
  | {
      event: 'tool';
      data: {
        phase: 'started' | 'finished';
        name: string;
        arguments: Record<string, unknown>;
        ok?: boolean;
        error?: string | null;
      };
    }
  | {
      event: 'approval';
      data: { id: string; kind: string; detail: string; high_risk: boolean; preview?: ApprovalPreview };
    }
  | { event: 'answer'; data: { content: string; session: SessionSummary } }
  | { event: 'error'; data: { error: string } }
  | { event: 'done'; data: { ok: boolean } }
  | { event: 'unknown'; name: string; data: unknown };
